#pragma once

#include <cstdint>
#include <string>

#include "node/say.h"

namespace node {

// A byte count for people: whole bytes below 1024, else KB, MB or GB in
// steps of 1024 with one decimal, in the catalogue's words.
std::string HumanSize(const Translator& translate, std::int64_t n);

}  // namespace node
