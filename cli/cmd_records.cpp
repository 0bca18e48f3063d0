#include "cli/commands.h"
namespace quillon::cli {
int RecordsCommand(const Args&) { return kExitUsage; }
}
