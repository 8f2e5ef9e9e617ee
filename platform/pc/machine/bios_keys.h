// The keys of an enhanced PC keyboard as INT 16h delivers them (scan code high, character
// low), by the names the key script and the tests give them. For machines and tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

/// The BIOS key word for one key-script token, or nothing when the token is unknown.
std::optional<uint16_t> key_from_token(std::string_view token);

}  // namespace platform
