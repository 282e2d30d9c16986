// Process entry of build/tarnex: the host's system layer does the rest.
#include "core/sys.h"

int main(int argc, char** argv) { Sys_Main(argc, argv); }
