#include "core/startup.hpp"

#include "util/log.hpp"

namespace fw {

// Start-up is being built; for now the agent only configures its logger.
int agent_main(int /*argc*/, char** /*argv*/) {
  log::init_from_env();
  log::root().info("fennowick desktop agent {}", FW_VERSION);
  return 0;
}

}  // namespace fw
