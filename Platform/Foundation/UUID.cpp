/*
 * Asks libuuid for a random UUID and drops its text's closing NUL.
 */
#include "Platform/Foundation/UUID.hpp"

#include <uuid/uuid.h>

namespace orvex {

std::string makeUUIDString() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return std::string(text, 36);
}

}  // namespace orvex
