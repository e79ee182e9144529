// Measured boot in the loader: what it hands the firmware's TCG2 protocol (the measured bytes,
// the PCR, the event as the protocol lays it out), and what it does without a TPM and when the
// firmware refuses a measurement.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bm_payload.h"
#include "efi_fake.h"
#include "measurements.h"
#include "module_measure.h"
#include "tcg2.h"

using namespace bm_test;
using zq_test::Rebooted;

namespace {

// One HashLogExtendEvent call as the firmware got it.
struct Extend_call
{
  uint64_t flags;
  uint32_t pcr, event_type, size, header_size;
  uint16_t header_version;
  std::string data, event;
};

// The firmware's side: LocateProtocol finds the TPM when there is one; HashLogExtendEvent
// records each call and answers with status from call number fail_at on.
struct Fake_tpm
{
  // The static callbacks reach the fixture's state through this pointer, since LocateProtocol is
  // passed no context. It allows one live Fake_tpm at a time, and a callback run outside that
  // object's lifetime would dereference null.
  static inline Fake_tpm *current = nullptr;
  bool present = true;
  // Counts calls from 0; the default is out of reach, so no call is refused.
  unsigned fail_at = ~0u;
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<Extend_call> calls;
  Efi_tcg2_protocol protocol{};

  Fake_tpm() { current = this; protocol.HashLogExtendEvent = extend; }
  ~Fake_tpm() { current = nullptr; }

  static EFI_STATUS EFIAPI locate(EFI_GUID *guid, VOID *, VOID **interface)
  {
    static EFI_GUID const tcg2 = ZQ_EFI_TCG2_PROTOCOL_GUID;
    if (!current->present || std::memcmp(guid, &tcg2, sizeof tcg2) != 0)
      return EFI_NOT_FOUND;
    *interface = &current->protocol;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI extend(Efi_tcg2_protocol *, UINT64 flags, EFI_PHYSICAL_ADDRESS data,
                                  UINT64 size, void *event)
  {
    // Size covers its own 4 bytes, the 14-byte header and the text without a terminating null,
    // hence the 18 taken off below. For "module name: root", 17 characters, Size is 35 and 35 - 18
    // gives back 17. A Size below 18 would wrap.
    auto const *e = static_cast<Efi_tcg2_event<Measure::Event_room> const *>(event);
    // Both strings are copied, so the record stays valid once the caller reuses its buffers. The
    // physical address serves directly as a host pointer.
    Extend_call c{ flags, e->Header.PCRIndex, e->Header.EventType, e->Size, e->Header.HeaderSize,
                   e->Header.HeaderVersion, std::string(reinterpret_cast<char const *>(data), size),
                   std::string(reinterpret_cast<char const *>(e->Event), e->Size - 18) };
    current->calls.push_back(c);
    // The call is already recorded here, so a refused one counts too: with fail_at 4 the fifth
    // call makes the size 5, and 5 - 1 reaches 4. Later calls would be refused as well.
    return current->calls.size() - 1 >= current->fail_at ? current->status : EFI_SUCCESS;
  }
};

struct Module_measure : ::testing::Test
{
  zq_test::Console_capture c;
  Module_memory m;
  Image_builder b;
  zq_test::Fake_efi efi;
  EFI_BOOT_SERVICES bs{};
  Fake_tpm tpm;
  Layout l;

  Module_measure()
  {
    bs.LocateProtocol = Fake_tpm::locate;
    efi.st.BootServices = &bs;
    // The three modules differ on purpose: one with its own command line, one without, whose name
    // is then measured in its place, and one whose name is too long for the event text.
    b.add(Kernel, "ostrel", 0x1800, {}, "ostrel -serial_esc");
    b.add(Roottask, "root", 3);
    b.add(0, std::string(70, 'n'), 1);
  }
  // Must run before measure_modules() and data(): it fills the layout that data() reads and sets
  // up the module infos from the written image.
  void load()
  {
    l = b.write();
    init_modules_infos();
  }
  std::string data(unsigned i) const
  { return std::string(reinterpret_cast<char const *>(l.data[i]), b.mods[i].size); }
};

} // namespace

TEST_F(Module_measure, EveryModuleAndCommandLineInOrder)
{
  load();
  // The result counts modules, not measurements: three modules give ten calls, one for the
  // loader's line and three for each module.
  EXPECT_EQ(measure_modules(b.loader_cmdline.c_str()), 3);
  std::string const long_name(70, 'n');
  struct Want
  {
    uint32_t pcr;
    std::string data, event;
  } const want[] = {
    { 12, "bootstrap -modaddr 0x01100000", "loader command line" },
    { 9, data(0), "module data: ostrel" },
    { 12, "ostrel", "module name: ostrel" },
    { 12, "ostrel -serial_esc", "module command line: ostrel" },
    { 9, data(1), "module data: root" },
    { 12, "root", "module name: root" },
    { 12, "root", "module command line: root" },
    // event texts cut to the room, the measured strings whole
    { 9, data(2), ("module data: " + long_name).substr(0, Measure::Event_room - 1) },
    { 12, long_name, ("module name: " + long_name).substr(0, Measure::Event_room - 1) },
    { 12, long_name, ("module command line: " + long_name).substr(0, Measure::Event_room - 1) },
  };
  // Fatal on a mismatch, because the loop indexes calls by the size of want.
  ASSERT_EQ(tpm.calls.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i)
    {
      SCOPED_TRACE(want[i].event);
      Extend_call const &k = tpm.calls[i];
      EXPECT_EQ(k.pcr, want[i].pcr);
      EXPECT_EQ(k.data, want[i].data);
      EXPECT_EQ(k.event, want[i].event);
      EXPECT_EQ(k.flags, 0u);
      EXPECT_EQ(k.event_type, 0xdu);    // EV_IPL
      EXPECT_EQ(k.header_size, 14u);
      EXPECT_EQ(k.header_version, 1u);
      EXPECT_EQ(k.size, 4 + 14 + want[i].event.size());
    }
  EXPECT_EQ(c.text(), "");
}

TEST_F(Module_measure, NothingWithoutATpm)
{
  struct Case
  {
    char const *what;
    void (*spoil)(Module_measure &);
  } const cases[] = {
    { "no TCG2 protocol", [](Module_measure &t) { t.tpm.present = false; } },
    { "no LocateProtocol", [](Module_measure &t) { t.bs.LocateProtocol = nullptr; } },
    { "no boot services", [](Module_measure &t) { t.efi.st.BootServices = nullptr; } },
  };
  load();
  // The spoilings pile up, as none is undone. Each case breaks an earlier step of the lookup than
  // the one before, so it still decides the outcome.
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.what);
      k.spoil(*this);
      EXPECT_EQ(measure_modules("x"), -1);
      EXPECT_TRUE(tpm.calls.empty());
      EXPECT_EQ(c.text(), "");
    }
}

TEST_F(Module_measure, RefusedMeasurementStopsNamingItAndTheStatus)
{
  struct Case
  {
    // Call 0 is the loader's line and module i starts at call 1 + 3 * i, so 4 is the data of
    // module 1 and 9 is the command line of module 2.
    unsigned fail_at;
    EFI_STATUS status;
    std::string message;
  } const cases[] = {
    { 0, EFI_DEVICE_ERROR, "Measuring 'loader command line' into PCR 12 failed: EFI status 0x8000000000000007" },
    { 4, EFI_INVALID_PARAMETER, "Measuring 'module data: root' into PCR 9 failed: EFI status 0x8000000000000002" },
    // (the name whole, as the event's text is not)
    { 9, EFI_VOLUME_FULL, "Measuring 'module command line: " + std::string(70, 'n') + "' into PCR 12 failed: EFI status 0x800000000000000b" },
  };
  load();
  for (Case const &k : cases)
    {
      SCOPED_TRACE(k.message);
      // The fake numbers calls by the length of this list; left over entries would make the next
      // case fail too early.
      tpm.calls.clear();
      tpm.fail_at = k.fail_at;
      tpm.status = k.status;
      c.clear();
      // The panic ends in an exception here instead of a reset, which lets the loop measure the
      // same loaded modules again.
      EXPECT_THROW(measure_modules(b.loader_cmdline.c_str()), Rebooted);
      EXPECT_EQ(c.text(), panic_text(k.message + " (-nomeasure boots unmeasured)"));
      EXPECT_EQ(tpm.calls.size(), k.fail_at + 1);   // nothing measured behind the refusal
    }
}
