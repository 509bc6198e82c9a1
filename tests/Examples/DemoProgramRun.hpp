#pragma once

// One run of orvex-demo's program in the test process, with what it wrote to each stream.

#include <cstdio>
#include <string>
#include <vector>

#include "examples/DemoProgram.hpp"
#include "support/CapturedOutput.hpp"

namespace orvex::testing {

struct ProgramRun {
    int status = -1;
    std::string text;     // what it printed (the kit's lines among it)
    std::string refused;  // what it wrote to the error stream
};

inline ProgramRun runProgram(const std::vector<std::string>& args) {
    ProgramRun run;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out && err) {
        run.status = demo::runDemoProgram(args, out, err);
        run.text = textOf(out);
        run.refused = textOf(err);
    }
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    return run;
}

}  // namespace orvex::testing
