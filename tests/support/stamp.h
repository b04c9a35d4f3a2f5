// Test images of a program file with (or without) a valid self-check stamp.
#pragma once

#include <string>

namespace qmx::test {

// `before` + stamp + `after`, with the stamp's checksum filled in as the build does.
std::string StampedImage(const std::string& before, const std::string& after);

}  // namespace qmx::test
