// Writes the program's default alarm sound: three short two-tone beeps, 16-bit mono PCM WAV.
// Usage: alarm_tone <output.wav>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 22050;

void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void put_tag(std::vector<unsigned char>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(tag[i]));
}

// A tone with 5 ms fades at both ends (no clicks), then silence.
void beep(std::vector<std::int16_t>& samples, double frequency, double seconds, double pause) {
    const int n = static_cast<int>(seconds * kRate);
    const int fade = kRate / 200;
    for (int i = 0; i < n; ++i) {
        double gain = 0.6;
        if (i < fade) gain *= static_cast<double>(i) / fade;
        if (n - i < fade) gain *= static_cast<double>(n - i) / fade;
        const double s = gain * std::sin(2.0 * std::numbers::pi * frequency * i / kRate);
        samples.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0)));
    }
    samples.insert(samples.end(), static_cast<std::size_t>(pause * kRate), 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: alarm_tone <output.wav>\n");
        return 2;
    }
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 3; ++i) {
        beep(samples, 880.0, 0.12, 0.03);
        beep(samples, 1320.0, 0.12, 0.08);
    }

    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<unsigned char> out;
    put_tag(out, "RIFF");
    put32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    put_tag(out, "data");
    put32(out, data_bytes);
    for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return (std::fclose(f) == 0 && ok) ? 0 : 1;
}
