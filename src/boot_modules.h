#pragma once
// The boot image payload: info block, module directory, module provider, relocation and the
// module information record.

#include <stddef.h>
#include <stdint.h>

// --- image payload formats ------------------------------------------------------------------

// Image info block in the loader's own data, filled by the image tool (found by its magic).
// Accessed as a packed structure: no alignment is assumed.
struct __attribute__((packed)) Image_info
{
  char magic[32];           // "<< Vesk Bootstrap Image Info >>" and a NUL
  uint32_t reserved0;       // 0x20
  uint32_t post_processed;  // 0x24
  uint32_t reserved1;       // 0x28
  uint32_t reserved2;       // 0x2c
  uint64_t start_addr;      // 0x30
  uint64_t loader_end;      // 0x38
  uint64_t payload_start;   // 0x40
  uint64_t opt_addr;        // 0x48
  uint64_t mod_header_offset; // 0x50
  uint64_t attr_offset;     // 0x58
};
static_assert(sizeof(Image_info) == 96);
static_assert(offsetof(Image_info, post_processed) == 0x24);
static_assert(offsetof(Image_info, start_addr) == 0x30);
static_assert(offsetof(Image_info, mod_header_offset) == 0x50);
static_assert(offsetof(Image_info, attr_offset) == 0x58);

extern Image_info image_info;

// Module directory header, 56 bytes, 8-byte aligned.
struct Mod_header
{
  char magic[32];           // "<< Vesk-bootstrap-modinfo-hdr >>", no NUL
  uint32_t num_mods;        // 0x20
  uint32_t reserved;        // 0x24
  uint64_t cmdline_ofs;     // 0x28, from the header's first byte
  uint64_t mods_ofs;        // 0x30, from the header's first byte
};
static_assert(sizeof(Mod_header) == 56);
static_assert(offsetof(Mod_header, num_mods) == 0x20);
static_assert(offsetof(Mod_header, cmdline_ofs) == 0x28);
static_assert(offsetof(Mod_header, mods_ofs) == 0x30);

// Module kinds: bits 0-2 of a record's flags.
enum Mod_kind : unsigned { Plain = 0, Kernel = 1, Mempgr = 2, Roottask = 3 };

// Module record, 96 bytes. Offsets count from the record's own first byte and wrap around.
// Records follow each other at mods_ofs, which need not be a multiple of 8: packed.
struct __attribute__((packed)) Mod_info
{
  char magic[32];           // "<< Vesk-bootstrap-modinfo-mod >>", no NUL
  uint64_t flags;           // 0x20, bits 0-2: Mod_kind
  uint64_t start_ofs;       // 0x28, rewritten when the module moves
  uint32_t size;            // 0x30
  uint32_t size2;           // 0x34, not read
  uint64_t name_ofs;        // 0x38
  uint64_t cmdline_ofs;     // 0x40
  uint64_t digest1_ofs;     // 0x48
  uint64_t digest2_ofs;     // 0x50
  uint64_t attr_ofs;        // 0x58

  unsigned kind() const { return static_cast<unsigned>(flags & 7); }
  uint64_t addr() const { return reinterpret_cast<uint64_t>(this); }
  uint64_t start() const { return addr() + start_ofs; }
  char const *str(uint64_t ofs) const { return reinterpret_cast<char const *>(addr() + ofs); }
  char const *name() const { return str(name_ofs); }
  char const *cmdline() const { return str(cmdline_ofs); }
  // The first attribute record behind "ATTR", or null when the record has no list.
  unsigned char const *attrs() const;
};
static_assert(sizeof(Mod_info) == 96);
static_assert(offsetof(Mod_info, flags) == 0x20);
static_assert(offsetof(Mod_info, start_ofs) == 0x28);
static_assert(offsetof(Mod_info, size) == 0x30);
static_assert(offsetof(Mod_info, name_ofs) == 0x38);
static_assert(offsetof(Mod_info, cmdline_ofs) == 0x40);
static_assert(offsetof(Mod_info, digest2_ofs) == 0x50);
static_assert(offsetof(Mod_info, attr_ofs) == 0x58);

extern Mod_header *mod_header;

// One past the terminating NUL of the highest-placed directory string.
extern uint64_t mod_strings_end;

// The directory's record with this index (not range-checked).
Mod_info *mod_info(unsigned index);

// Address of the image's first byte (its header, not the code entry): the link symbol
// _bootstrap_image_start on the target; in host builds the value of host_image_start.
uint64_t bootstrap_image_start();
#ifndef ZQ_TARGET
extern uint64_t host_image_start;
#endif

// Rebases and validates the image info block, locates the module directory and records the
// extent of its strings. Runs once, before the startup sequence.
void init_modules_infos();

// --- attributes -----------------------------------------------------------------------------

// A value of an attribute list: bytes, not terminated.
struct Attr_value
{
  char const *data;
  uint64_t length;
};

// Looks up key in the attribute list whose first record is at attrs (the byte behind "ATTR").
// The first record with that key counts. False when the list lacks it.
bool find_attr(unsigned char const *attrs, char const *key, Attr_value *value);

// Whether a module record serves node according to its 'nodes' attribute.
bool serves_node(Mod_info const *record, unsigned node);

// --- the module provider --------------------------------------------------------------------

// A module as the provider describes it.
struct Module
{
  unsigned long start;        // first byte
  unsigned long end;          // one past the last byte
  char const *name;           // NUL-terminated name
  unsigned char const *attrs; // first attribute record, or null
};
static_assert(sizeof(Module) == 32);
static_assert(offsetof(Module, attrs) == 24);

// Whether the ELF loader is asked to relocate the module's image ("reloc" with a value).
bool module_wants_reloc(Module const &module);

// Name of every module region in the region list: one constant, recognised by its address.
extern char const mod_region_name[];

// --- module information record --------------------------------------------------------------

struct zqutil_zqmod_mod
{
  uint64_t flags;       // module kind, 0 for internal modules
  uint64_t mod_start;   // first byte
  uint64_t mod_end;     // one past the last byte
  uint64_t cmdline;     // address of a NUL-terminated copy inside the record
};
static_assert(sizeof(zqutil_zqmod_mod) == 32);
static_assert(offsetof(zqutil_zqmod_mod, mod_start) == 0x08);
static_assert(offsetof(zqutil_zqmod_mod, mod_end) == 0x10);
static_assert(offsetof(zqutil_zqmod_mod, cmdline) == 0x18);

struct zqutil_zqmod_info
{
  uint8_t reserved0[16];
  uint64_t mods;        // address of the entry array
  uint32_t mods_count;
  uint8_t reserved1[20];
};
static_assert(sizeof(zqutil_zqmod_info) == 48);
static_assert(offsetof(zqutil_zqmod_info, mods) == 0x10);
static_assert(offsetof(zqutil_zqmod_info, mods_count) == 0x18);

// A module that the platform generates at run time.
class Internal_module
{
public:
  explicit Internal_module(char const *name) : next(nullptr), name(name) {}
  // Sets mod_start and mod_end of the entry (its cmdline is set already).
  virtual void fill(zqutil_zqmod_mod *entry) = 0;

  Internal_module *next;
  char const *name;

protected:
  ~Internal_module() = default;
};

class Internal_module_list
{
public:
  // Appends a node.
  void add(Internal_module *m);

  Internal_module *first = nullptr;
  uint32_t count = 0;
};

// --- module provider interface --------------------------------------------------------------

class Boot_modules
{
public:
  virtual ~Boot_modules() {}
  // Enters the directory's and every module's memory into the region list.
  virtual void reserve() = 0;
  virtual Module module(unsigned index, bool want_data = true) const = 0;
  virtual unsigned num_modules() const = 0;
  // Moves all modules behind mod_addr and builds the module information record.
  virtual zqutil_zqmod_info *construct_mbi(unsigned long mod_addr,
                                           Internal_module_list const &internal) = 0;
  // Moves one module so that its first byte is at dest.
  virtual void move_module(unsigned index, unsigned long dest) = 0;
  // Index of the first module of kind that serves node, or -1.
  virtual int find_module(unsigned kind, unsigned node) const = 0;

  // Packs all modules into one block of free RAM at or above mod_addr.
  void move_modules(unsigned long mod_addr);
  // Joins the regions of the moved modules.
  void merge_module_regions();
};

// The provider over the directory in the loader's own image.
class Boot_modules_image_mode : public Boot_modules
{
public:
  void reserve() override;
  Module module(unsigned index, bool want_data = true) const override;
  unsigned num_modules() const override;
  zqutil_zqmod_info *construct_mbi(unsigned long mod_addr,
                                   Internal_module_list const &internal) override;
  void move_module(unsigned index, unsigned long dest) override;
  int find_module(unsigned kind, unsigned node) const override;
};

// Orders module indices by their current start addresses; room for 256.
class Module_sorter
{
public:
  void reset() { _end = _mods; }
  void insert(Boot_modules const &modules, unsigned index);
  uint16_t const *begin() const { return _mods; }
  uint16_t const *end() const { return _end; }
  unsigned count() const { return static_cast<unsigned>(_end - _mods); }

  enum { Capacity = 256 };

private:
  uint16_t _mods[Capacity] = {};
  uint16_t *_end = _mods;
};

extern Module_sorter module_sorter;
