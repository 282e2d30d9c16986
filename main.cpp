// Process entry of build/tarnex: the host runs the table of subsystems.
#include "core/sys.h"
#include "modules.h"

int main(int argc, char** argv) {
  Host_SetModules(tarnex_modules::ALL, tarnex_modules::COUNT);
  Sys_Main(argc, argv);
}
