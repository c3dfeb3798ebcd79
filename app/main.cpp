#include <cstdio>

int main() {
    std::fprintf(stderr, "kelvara: the windows are not built yet\n");
    return 1;
}
