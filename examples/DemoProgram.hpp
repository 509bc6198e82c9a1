#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace demo {

// One run of orvex-demo with `arguments` (without the program name): what it prints goes to
// `out`, its refusals to `err`; returns the process status. On virtual time it installs a
// scheduler of its own.
int runDemoProgram(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace demo
