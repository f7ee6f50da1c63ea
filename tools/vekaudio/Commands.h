// The commands of vekaudio, one file each. Each takes the words after its
// name and returns the exit status: 0 on success, 2 for a usage error
// (thrown as UsageError and reported by main), otherwise non-zero after one
// line on standard error.
#pragma once

#include <string>
#include <vector>

namespace vekaudio {

using Arguments = std::vector<std::string>;

int RunPlay(const Arguments& args);
int RunRecord(const Arguments& args);
int RunInfo(const Arguments& args);
int RunDevices(const Arguments& args);

}  // namespace vekaudio
