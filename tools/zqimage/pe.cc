/*
 * Reads PE32+ headers, checks them, and rewrites them when a payload is put behind the loader.
 * parse_pe does the bounds checks and fills Pe_header, on which the other functions build.
 * check_loader_pe throws at the first thing that rules a loader out, and extend_pe then stretches
 * the last section over the whole new file. check_image_pe judges a finished image and collects
 * its faults instead of throwing. Pe_checksum can be fed in pieces, so the checksum does not need
 * the whole file in one buffer.
 */
#include "pe.h"

#include <algorithm>
#include <cstring>

namespace zqimage {

namespace {

// Zero is refused. 0x1000 & 0xfff is 0 and passes, while 0x1800 & 0x17ff leaves 0x1000 and fails.
bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

// Takes the larger of the two sizes, as either may exceed the other, and adds in 64 bits so that a
// section near 4 GiB does not wrap.
uint64_t section_end(Pe_section const &s)
{
  return uint64_t(s.virtual_address) + std::max(s.virtual_size, s.raw_size);
}

}

std::optional<Pe_header> parse_pe(Byte_view file, std::string &fault)
{
  uint64_t const size = file.size();
  if (size < 0x40)
    {
      fault = "file too short for a PE/COFF image";
      return std::nullopt;
    }
  if (file[0] != 'M' || file[1] != 'Z')
    {
      fault = "no MZ signature";
      return std::nullopt;
    }
  uint64_t lfanew = get32(&file[pe32::lfanew]);
  // Subtracting after the first test avoids any wrap. The 24 bytes are the signature (4) and the
  // COFF header (20), so the reads up to the optional header stay inside the file.
  if (lfanew > size || size - lfanew < 24)
    {
      fault = "PE header offset " + hex(lfanew) + " lies outside the file";
      return std::nullopt;
    }
  if (std::memcmp(&file[lfanew], "PE\0\0", 4) != 0)
    {
      fault = "no PE signature at " + hex(lfanew);
      return std::nullopt;
    }
  unsigned nsect = get16(&file[lfanew + pe32::coff_sections]);
  unsigned optsize = get16(&file[lfanew + pe32::coff_opt_size]);
  uint64_t opt = lfanew + pe32::opt;
  if (size - opt < optsize)
    {
      fault = "optional header runs past the end of the file";
      return std::nullopt;
    }
  // The size is tested first: it guarantees that the magic and the fixed fields read below, which
  // lie before the data directories, are there.
  if (optsize < pe32::data_dirs || get16(&file[opt]) != pe32::opt_magic)
    {
      fault = "not a PE32+ image";
      return std::nullopt;
    }
  Pe_header h;
  h.opt_off = opt;
  h.size_of_code = get32(&file[opt + pe32::size_of_code]);
  h.size_of_init_data = get32(&file[opt + pe32::size_of_init_data]);
  h.section_alignment = get32(&file[opt + pe32::section_alignment]);
  h.file_alignment = get32(&file[opt + pe32::file_alignment]);
  h.size_of_image = get32(&file[opt + pe32::opt_size_of_image]);
  h.size_of_headers = get32(&file[opt + pe32::size_of_headers]);
  h.checksum = get32(&file[opt + pe32::checksum]);
  uint32_t nrva = get32(&file[opt + pe32::num_rva_and_sizes]);
  // The certificate table is directory entry 4, so at least 5 entries must be declared and the
  // optional header must really reach past its 8 bytes. Otherwise all three fields are 0, meaning
  // no such entry.
  bool const has_security = nrva > 4 && optsize >= pe32::security_dir + 8;
  h.security_entry = has_security ? opt + pe32::security_dir : 0;
  h.security_dir_offset = has_security ? get32(&file[opt + pe32::security_dir]) : 0;
  h.security_dir_size = has_security ? get32(&file[opt + pe32::security_dir + 4]) : 0;
  uint64_t sec = opt + optsize;
  if (nsect == 0)
    {
      fault = "no sections";
      return std::nullopt;
    }
  // Counts how many whole section headers fit in what is left: with 40-byte headers, 100 bytes
  // hold 2, so 3 sections are refused.
  if ((size - sec) / pe32::section_size < nsect)
    {
      fault = "section table runs past the end of the file";
      return std::nullopt;
    }
  for (unsigned i = 0; i < nsect; ++i)
    {
      uint8_t const *p = &file[sec + i * pe32::section_size];
      Pe_section s;
      // A name that fills all 8 bytes has no terminator, hence the bounded length.
      s.name.assign(reinterpret_cast<char const *>(p), strnlen(reinterpret_cast<char const *>(p), 8));
      s.hdr_off = sec + i * pe32::section_size;
      s.virtual_size = get32(p + pe32::sec_virtual_size);
      s.virtual_address = get32(p + pe32::sec_virtual_address);
      s.raw_size = get32(p + pe32::sec_raw_size);
      s.raw_ptr = get32(p + pe32::sec_raw_ptr);
      s.characteristics = get32(p + pe32::sec_characteristics);
      h.sections.push_back(s);
    }
  // "Last" means the highest virtual address, not the last place in the table; of equal addresses
  // the first wins.
  h.last = 0;
  for (size_t i = 1; i < h.sections.size(); ++i)
    if (h.sections[i].virtual_address > h.sections[h.last].virtual_address)
      h.last = i;
  return h;
}

Pe_header check_loader_pe(Byte_view loader)
{
  std::string fault;
  std::optional<Pe_header> h = parse_pe(loader, fault);
  if (!h)
    throw Error(fault);
  if (!power_of_two(h->file_alignment))
    throw Error("FileAlignment " + hex(h->file_alignment) + " is not a power of two");
  if (!power_of_two(h->section_alignment))
    throw Error("SectionAlignment " + hex(h->section_alignment) + " is not a power of two");
  // A size of 0 also covers a loader whose header has no such directory entry.
  if (h->security_dir_size)
    throw Error("the loader is signed: its signature would not cover the payload");
  for (Pe_section const &s : h->sections)
    {
      // Sections without file data are exempt, since they have no stored position to compare.
      if (s.raw_size && s.raw_ptr != s.virtual_address)
        throw Error("section " + s.name + " is stored at " + hex(s.raw_ptr) + " but mapped at "
                    + hex(s.virtual_address) + ": not a flat image");
      // behind the file only what the firmware zeroes: the part beyond the file's bytes
      if (s.raw_size && uint64_t(s.raw_ptr) + s.raw_size > loader.size())
        throw Error("section " + s.name + " ends at " + hex(uint64_t(s.raw_ptr) + s.raw_size)
                    + " in the file, behind the end of the loader's file (" + hex(loader.size()) + ")");
    }
  Pe_section const &last = h->sections[h->last];
  // extend_pe grows this section from its place in the file, so it needs data there and an aligned
  // start.
  if (!last.raw_size)
    throw Error("last section " + last.name + " has no data in the file");
  if (last.raw_ptr % h->file_alignment)
    throw Error("last section " + last.name + " does not start on the file alignment");
  return *h;
}

uint64_t loader_image_end(Pe_header const &h, uint64_t file_size)
{
  // The end may lie behind the file: a file of 0x3000 bytes with a section at 0x2000 of virtual
  // size 0x2500 gives 0x4500.
  uint64_t end = file_size;
  for (Pe_section const &s : h.sections)
    end = std::max(end, section_end(s));
  return end;
}

// `image` holds the beginning of the file, headers included, and `len` is the length of the whole.
// `rest` must already hold the sum of the bytes behind `image`, up to `len`; it is used only when
// the loader has a checksum.
void extend_pe(Bytes &image, uint64_t len, Pe_header const &h, Pe_checksum const &rest)
{
  Pe_section const &last = h.sections[h.last];
  uint64_t const size_of_image = align_up(len, h.section_alignment);
  // As `len` is not above the rounded size, this also ensures that the 32-bit casts below lose
  // nothing.
  if (size_of_image > 0xffffffff)
    throw Error("image of " + std::to_string(len) + " bytes is too large for PE/COFF");
  // With the section at 0x3000, an old size of 0x1000 and len 0x9000, raw becomes 0x6000 and grow
  // 0x5000.
  uint32_t raw = uint32_t(len - last.raw_ptr);
  uint32_t grow = raw - last.raw_size;
  uint8_t *opt = &image[h.opt_off];
  uint8_t *sec = &image[last.hdr_off];
  put32(sec + pe32::sec_raw_size, raw);
  put32(sec + pe32::sec_virtual_size, uint32_t(len - last.virtual_address));
  put32(opt + pe32::opt_size_of_image, uint32_t(size_of_image));
  // Only one total grows; a section marked as both code and data counts as code.
  if (last.characteristics & pe32::scn_code)
    put32(opt + pe32::size_of_code, h.size_of_code + grow);
  else if (last.characteristics & pe32::scn_init_data)
    put32(opt + pe32::size_of_init_data, h.size_of_init_data + grow);
  // A checksum of 0 means that none is kept, and it stays 0. This step must come last, because the
  // sum covers the header fields written above.
  if (h.checksum)
    {
      Pe_checksum sum = rest;
      uint64_t const field = h.opt_off + pe32::checksum;
      sum.add(0, image.data(), size_t(field));
      sum.add(field + 4, image.data() + field + 4, image.size() - size_t(field) - 4);
      put32(opt + pe32::checksum, sum.value(len));
    }
}

void Pe_checksum::add(uint64_t offset, uint8_t const *data, size_t size)
{
  // 16-bit little-endian words at even offsets; 2^48 of them fit the 64-bit sum
  size_t i = 0;
  // A byte at an odd offset is the high half of its word. A word split between two calls still
  // adds up: 0x34 at offset 4 and 0x12 at offset 5 give 0x34 + 0x1200 = 0x1234. So pieces may come
  // in any order, provided their offsets are right.
  if (size && (offset & 1))
    _sum += uint64_t(data[i++]) << 8;
  for (; i + 1 < size; i += 2)
    _sum += uint64_t(data[i]) | uint64_t(data[i + 1]) << 8;
  if (i < size)
    _sum += data[i];
}

uint32_t Pe_checksum::value(uint64_t file_size) const
{
  // Folds a copy, so more data can be added afterwards. The carries go back in at the bottom until
  // 16 bits remain: 0x2fffe becomes 0x10000, then 1. The file size is added unfolded.
  uint64_t sum = _sum;
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return uint32_t(sum + file_size);
}

uint32_t pe_checksum(Byte_view file, uint64_t checksum_off)
{
  Pe_checksum sum;
  // Leaves out the 4 bytes of the field itself, which has the same effect as summing them as
  // zeros. The minimum keeps both pieces inside a file that ends before or within the field.
  uint64_t const skip_end = std::min<uint64_t>(file.size(), checksum_off + 4);
  sum.add(0, file.data(), size_t(std::min<uint64_t>(file.size(), checksum_off)));
  sum.add(skip_end, file.data() + skip_end, size_t(file.size() - skip_end));
  return sum.value(file.size());
}

uint64_t content_end(Byte_view file, Pe_header const &h)
{
  // Only a table that ends exactly at the end of the file is cut off; with any other, the whole
  // file counts as content.
  if (h.security_dir_size && uint64_t(h.security_dir_offset) + h.security_dir_size == file.size())
    return h.security_dir_offset;
  return file.size();
}

std::vector<std::string> check_image_pe(Byte_view image)
{
  std::vector<std::string> faults;
  std::string fault;
  std::optional<Pe_header> h = parse_pe(image, fault);
  if (!h)
    return { "PE/COFF header: " + fault };
  // a signed image: the sections end where the certificate table begins
  uint64_t const len = content_end(image, *h);
  for (Pe_section const &s : h->sections)
    {
      if (s.raw_size && s.raw_ptr != s.virtual_address)
        faults.push_back("section " + s.name + " is stored at " + hex(s.raw_ptr) + " but mapped at "
                         + hex(s.virtual_address) + ": not a flat image");
      if (section_end(s) > h->size_of_image)
        faults.push_back("SizeOfImage " + hex(h->size_of_image) + " ends before section " + s.name
                         + " (" + hex(section_end(s)) + ")");
    }
  // the image as the build makes it: its pages are its sections' (what lies behind them the
  // firmware allocates and the loader takes as its own, up to SizeOfImage)
  uint64_t need = 0;
  for (Pe_section const &s : h->sections)
    need = std::max(need, section_end(s));
  // The alignment is tested first so that align_up gets only a power of two. If the sections end
  // at 0x5200 and the alignment is 0x1000, up to 0x6000 is accepted and 0x7000 is a fault.
  if (power_of_two(h->section_alignment) && h->size_of_image > align_up(need, h->section_alignment))
    faults.push_back("SizeOfImage " + hex(h->size_of_image) + " is more than the sections take ("
                     + hex(align_up(need, h->section_alignment))
                     + ", their end rounded up to SectionAlignment): the firmware allocates it all and the loader "
                       "takes it all as its own");
  Pe_section const &last = h->sections[h->last];
  if (uint64_t(last.raw_ptr) + last.raw_size != len)
    faults.push_back("last section " + last.name + " ends at " + hex(uint64_t(last.raw_ptr) + last.raw_size)
                     + " in the file, not at the file's end (" + hex(len) + ")");
  // Mapping more than the file holds is allowed, mapping less is not, since the tail of the
  // payload would then be missing from memory.
  if (uint64_t(last.virtual_address) + last.virtual_size < len)
    faults.push_back("last section " + last.name + " maps only up to "
                     + hex(uint64_t(last.virtual_address) + last.virtual_size) + ", not the whole file ("
                     + hex(len) + ")");
  // The first test keeps a FileAlignment of 0 from becoming a division by zero; the order of the
  // next condition does the same for SectionAlignment.
  if (h->file_alignment && last.raw_size % h->file_alignment)
    faults.push_back("size of section " + last.name + " in the file (" + hex(last.raw_size)
                     + ") is not a multiple of FileAlignment (" + hex(h->file_alignment) + ")");
  if (!power_of_two(h->section_alignment) || h->size_of_image % h->section_alignment)
    faults.push_back("SizeOfImage " + hex(h->size_of_image) + " is not a multiple of SectionAlignment ("
                     + hex(h->section_alignment) + ")");
  if (h->checksum)
    {
      // Sums the whole file, a certificate table included, and not just the part up to `len`.
      uint32_t sum = pe_checksum(image, h->opt_off + pe32::checksum);
      if (sum != h->checksum)
        faults.push_back("CheckSum " + hex(h->checksum) + " does not match the file (" + hex(sum) + ")");
    }
  return faults;
}

}
