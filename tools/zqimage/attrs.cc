#include "attrs.h"

#include <cstring>

namespace zqimage {

namespace {

unsigned length_code(uint64_t len)
{
  if (len <= 0xff) return 0;
  if (len <= 0xffff) return 1;
  if (len <= 0xffffffff) return 2;
  return 3;
}

void put_length(Bytes &out, uint64_t len, unsigned code)
{
  for (unsigned i = 0; i < (1u << code); ++i)
    out.push_back(uint8_t(len >> (8 * i)));
}

}

Bytes encode_attrs(std::vector<Attr> const &attrs)
{
  Bytes out(attr_magic, attr_magic + 4);
  for (Attr const &a : attrs)
    {
      unsigned k = length_code(a.key.size()), v = length_code(a.value.size());
      out.push_back(uint8_t(0x80 | k | v << 2));
      put_length(out, a.key.size(), k);
      put_length(out, a.value.size(), v);
      out.insert(out.end(), a.key.begin(), a.key.end());
      out.insert(out.end(), a.value.begin(), a.value.end());
    }
  out.push_back(0);
  return out;
}

bool has_attr_magic(Byte_view file, uint64_t off)
{
  return off <= file.size() && file.size() - off >= 4 && std::memcmp(&file[off], attr_magic, 4) == 0;
}

std::optional<Attr_list> decode_attrs(Byte_view file, uint64_t off, std::string &fault)
{
  uint64_t const size = file.size();
  if (!has_attr_magic(file, off))
    {
      fault = "no \"ATTR\" magic at " + hex(off);
      return std::nullopt;
    }
  Attr_list list;
  uint64_t pos = off + 4;
  auto avail = [&](uint64_t n) { return pos <= size && size - pos >= n; };
  auto past_end = [&] {
    fault = "attribute list at " + hex(off) + " runs past the end of the file";
    return std::nullopt;
  };
  for (;;)
    {
      if (!avail(1))
        return past_end();
      uint8_t tag = file[pos];
      if (!(tag & 0x80))
        break;
      unsigned kw = 1u << (tag & 3), vw = 1u << (tag >> 2 & 3);
      if (!avail(1 + kw + vw))
        return past_end();
      uint64_t klen = 0, vlen = 0;
      for (unsigned i = 0; i < kw; ++i)
        klen |= uint64_t(file[pos + 1 + i]) << (8 * i);
      for (unsigned i = 0; i < vw; ++i)
        vlen |= uint64_t(file[pos + 1 + kw + i]) << (8 * i);
      pos += 1 + kw + vw;
      if (!avail(klen))
        return past_end();
      Attr a;
      a.key.assign(reinterpret_cast<char const *>(file.data() + pos), klen);
      pos += klen;
      if (!avail(vlen))
        return past_end();
      a.value.assign(reinterpret_cast<char const *>(file.data() + pos), vlen);
      pos += vlen;
      list.attrs.push_back(std::move(a));
    }
  list.end = pos + 1;
  return list;
}

bool nodes_value_valid(std::string const &value, std::string &bad_piece)
{
  auto digits = [&](size_t &p, size_t end) { while (p < end && value[p] >= '0' && value[p] <= '9') ++p; };
  size_t pos = 0;
  while (pos < value.size())
    {
      size_t end = value.find(':', pos);
      if (end == std::string::npos)
        end = value.size();
      size_t p = pos;
      digits(p, end);
      if (p < end)
        {
          bool ok = value[p] == '-';
          if (ok)
            {
              ++p;
              digits(p, end);
              ok = p == end;
            }
          if (!ok)
            {
              bad_piece = value.substr(pos, end - pos);
              return false;
            }
        }
      pos = end + 1;
    }
  return true;
}

}
