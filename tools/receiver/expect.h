// Compares what arrives with a file, piece by piece as it comes, so neither
// side has to be held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace receiver {

struct ExpectedFile {
    int fd = -1;
    uint64_t size = 0;
    bool differs = false;
    uint64_t first_difference = 0;
};

// Opens the file to compare with; false with a message.
bool open_expected(const std::string& path, ExpectedFile& e, std::string& error);

// `n` bytes arrived at `offset` of the stream.
bool compare_arrived(ExpectedFile& e, uint64_t offset, const uint8_t* data, size_t n,
                     std::string& error);

struct ExpectVerdict {
    std::string text;
    bool match;
};

// The line for the summary, once `received` bytes are in.
ExpectVerdict expect_verdict(const ExpectedFile& e, uint64_t received);

}  // namespace receiver
