#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvex {

using Bytes = std::vector<std::uint8_t>;
// Bytes that several holders read and nobody changes, such as an encoded
// image that is attached to a question and also on its way in a request.
using SharedBytes = std::shared_ptr<const Bytes>;

}  // namespace tarvex
