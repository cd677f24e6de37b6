// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmark's figures share: timing, verdicts, the generated corpora.
#pragma once

#include "text/ByteBuffer.h"
#include "text/encoding/CodePage.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

[[noreturn]] void die(const char* format, ...) __attribute__((format(printf, 1, 2)));

using Clock = std::chrono::steady_clock;

// Seconds that f takes.
template <typename F> double timed(F&& f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v);
double mb(std::size_t bytes);
std::size_t characterCount(std::string_view utf8);
void writeWhole(const std::string& path, const char* data, std::size_t size);
std::string readWhole(const std::string& path);
long maxRssKb();

// A limit the engine never reaches.
constexpr std::size_t kNoLimit = std::size_t(1) << 40;

// ---------------------------------------------------------------------------------------------
// Verdicts, printed as they are measured and again together at the end

struct Verdict
{
    std::string what;
    double ratio;
    double target;
    bool atMost; // the ratio must be at most the target (else at least)
    bool pass() const { return atMost ? ratio <= target : ratio >= target; }
    std::string line() const;
};

void verdict(std::string what, double ratio, double target, bool atMost);
const std::vector<Verdict>& verdicts();

// ---------------------------------------------------------------------------------------------
// Corpora: lines of Chinese and of ASCII text, CR LF, from a fixed pseudo-random sequence

class Random
{
public:
    explicit Random(std::uint64_t state) : state_(state) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return unsigned(next() % n); }

private:
    std::uint64_t state_;
};

// Appends one line and its CR LF; returns the number of characters appended.
std::size_t appendLine(std::string& s, Random& rng);

enum class Form { Utf8WithMark, Gbk };

struct Corpus
{
    std::string folder;
    std::vector<std::string> paths;
    std::size_t fileBytes = 0;
    std::size_t maxFileBytes = 0;
};

// Writes `files` files of about `bytesEach` bytes (or, when `charsEach` is set, of about that
// many characters); `gbkEvery` makes every n-th file GBK without mark (0: none is).
Corpus makeCorpus(const std::string& folder, const char* prefix, std::size_t files, std::size_t bytesEach,
                  std::size_t charsEach, Form form, unsigned gbkEvery, std::uint64_t sequence,
                  const qm::CodePage& gbk);

} // namespace bench
