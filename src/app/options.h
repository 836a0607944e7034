// The command line: fourteen options, read the way Go's flag package reads
// them ("-name", "--name", "-name=value", "-name value" for non-boolean
// options; the first non-option argument or "--" ends them).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct Options {
    std::string Addr;  // -addr: the host's address or relay number; empty: search the LAN
    std::string Pass;  // -pass: the host's password
    std::string Shot;  // -shot: save one frame as PNG here
    int W = 1600;      // -w: stream width
    int Q = 80;        // -q: stream quality (passed on as given)
    int Mon = 0;       // -mon: monitor index
    std::string Type;  // -type: text to type on the host
    bool NoWindow = false;
    bool Files = false;
    bool SelfTest = false;
    bool Serve = false;
    bool SetPass = false;
    bool NoPass = false;
    bool CheckPass = false;
};

// Where a secret sits in the argument list, so it can be blanked in place:
// argument Arg (0 = the first after the program name) from byte Offset on.
struct SecretAt {
    std::size_t Arg = 0;
    std::size_t Offset = 0;
};

struct Parsed {
    enum class End { Run, Help, Bad };
    End How = End::Run;
    Options Opts;
    std::string Error;              // for Bad: one line naming the option and the value
    std::vector<SecretAt> Secrets;  // every -pass value given
    std::vector<std::string> Rest;  // arguments after the options
};

// Reads args (without the program name). The last of repeated options wins.
Parsed parseArgs(std::span<const std::string_view> args);

// The usage listing: the options sorted by name, each with its help text and
// its default where that is not the zero value.
std::string usage();

// Overwrites every secret with NUL bytes inside argv itself, so other users
// cannot read it from /proc/PID/cmdline. argv[0] is the program name.
void blankSecrets(char** argv, const std::vector<SecretAt>& secrets);

}  // namespace app
