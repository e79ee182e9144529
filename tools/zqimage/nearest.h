#pragma once
// "did you mean": the known word nearest to a word that is none of them.

#include <algorithm>
#include <string>
#include <vector>

namespace zqimage {

// The number of edits (a byte inserted, removed or replaced, two neighbours swapped) that turn
// a into b.
inline size_t edit_distance(std::string const &a, std::string const &b)
{
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i)
    d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j)
    d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      {
        d[i][j] = std::min({ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1]) });
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
  return d[a.size()][b.size()];
}

// The word of `known` nearest to `word`, if it is near: at most 2 edits, and fewer than half of
// the word's bytes (so that a short word is not "corrected" into another). Empty otherwise; of
// equally near words the first.
inline std::string nearest_word(std::string const &word, std::vector<std::string> const &known)
{
  std::string best;
  size_t best_d = 3;
  for (std::string const &k : known)
    {
      size_t const d = edit_distance(word, k);
      if (d < best_d && 2 * d < word.size())
        {
          best = k;
          best_d = d;
        }
    }
  return best;
}

// " (did you mean 'X'?)" for the nearest known word, or empty.
inline std::string did_you_mean(std::string const &word, std::vector<std::string> const &known)
{
  std::string const n = nearest_word(word, known);
  return n.empty() ? "" : " (did you mean '" + n + "'?)";
}

}
