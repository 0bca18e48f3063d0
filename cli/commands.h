// Subcommands of quillon-cli. Each takes the arguments after its name (UTF-8) and
// returns the process exit code.
#pragma once

#include <string>
#include <vector>

namespace quillon::cli {

using Args = std::vector<std::string>;

// Exit code for a usage or input error.
inline constexpr int kExitUsage = 2;

int JsonCommand(const Args& args);
int RecordsCommand(const Args& args);
int ScriptCommand(const Args& args);
int DecodeCommand(const Args& args);
int KindCommand(const Args& args);
int Base64EncodeCommand(const Args& args);
int Base64DecodeCommand(const Args& args);
int FetchCommand(const Args& args);
int LookupCommand(const Args& args);

// Reads a whole file, or standard input for "-" or no name; false with a message
// on standard error when it cannot.
bool ReadInput(const Args& args, std::size_t index, std::string& out);

// Writes UTF-8 bytes to a standard stream as they are.
void WriteOut(const std::string& utf8);
void WriteErr(const std::string& utf8);

}  // namespace quillon::cli
