// Process entry of build/tarnex: the host runs the table of subsystems.
#include "core/sys.h"
#include "modules.h"

int main(int argc, char** argv) {
  tarnex_modules::Install();
  Sys_Main(argc, argv);
}
