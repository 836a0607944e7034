// Names for a file being written beside its target until it is complete.
#pragma once

#include <string>
#include <string_view>

namespace node {

// A hidden name, prefix followed by 16 random hex digits, unique in its folder
// for practical purposes; the caller still creates it with O_EXCL.
std::string tempName(std::string_view prefix);

// Whether name has the shape of tempName(prefix)'s names.
bool isTempName(std::string_view name, std::string_view prefix);

}  // namespace node
