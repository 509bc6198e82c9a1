#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::printf("Orvex example host\nusage: orvex-demo [options]\n");
    return 0;
}
