#include "run_entry.h"

#include "boot_modules.h"
#include "drivers.h"
#include "host_platform.h"
#include "platform.h"
#include "region.h"
#include "startup.h"

namespace zq_host {

namespace {

void end_at_kernel_entry(uint64_t entry)
{
  throw Kernel_entered{ entry };
}

uint64_t &current_el()
{
  return host_sysreg_values[static_cast<unsigned>(Sysreg::Current_el)];
}

std::string kept_stop()
{
  std::string const kept(stop_record.message, stop_record.length);
  size_t const b = kept.find_first_not_of('\n'), e = kept.find_last_not_of('\n');
  return b == std::string::npos ? "" : kept.substr(b, e + 1 - b);
}

// What a run changes beside the loader's own state, put back when it ends however it ends.
struct Run_scope
{
  uint64_t const el = current_el();
  uint64_t const daif = host_daif;
  void (*const kernel_entry)(uint64_t) = host_kernel_entry;
  ~Run_scope()
  {
    std::fflush(zq_host_stdout);
    set_console(nullptr);
    install_platform(nullptr);
    current_el() = el;
    host_daif = daif;
    host_kernel_entry = kernel_entry;
  }
};

} // namespace

Entry_run run_entry(Entry_setup const &setup)
{
  std::fflush(zq_host_stdout);
  Run_scope const scope;
  reset_loader_state();
  // (and the region lists empty, as in a fresh load's data: a stop before startup builds them
  // must not leave the last boot's, whose names point into that boot's memory)
  init_region_lists(~0ULL);
  image_info = setup.info;
  host_image_start = setup.image_start;
  host_image_end = setup.image_end;
  current_el() = uint64_t(setup.el) << 2;
  host_kernel_entry = end_at_kernel_entry;

  Entry_run r;
  Platform_base *const plat = setup.platform;
  install_platform(plat);
  try
    {
      if (plat->probe())
        plat->init();
      init_modules_infos();
      char const *cmdline = mod_header->cmdline();
      if (setup.before_startup)
        setup.before_startup(cmdline);
      startup(cmdline);
      r.end = Entry_run::End::Returned;
    }
  catch (Kernel_entered const &k)
    {
      r.end = Entry_run::End::Kernel_entered;
      r.kernel_entry = k.entry;
    }
  catch (Machine_reset const &)
    {
      r.end = Entry_run::End::Reset;
    }
  catch (Machine_hung const &)
    {
      r.end = Entry_run::End::Hung;
    }
  std::fflush(zq_host_stdout);
  r.prompted = stop_record.prompted;
  r.exit_code = stop_record.exited ? stop_record.exit_code : -1;
  r.stop = kept_stop();
  return r;
}

} // namespace zq_host
