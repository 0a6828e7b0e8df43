/*
 * Builds the message of exception_win32 from its error code: Windows is asked for its own text
 * first, and the numbered fallback serves when that fails or on other platforms.
 */
#include "player_api/exceptions.h"

#include <string>

#ifdef _WIN32
#include "player_api/shared_api.h"
#endif

namespace {

std::string system_error_text(std::uint32_t code) {
#ifdef _WIN32
    char text[512];
    if (uFormatSystemErrorMessage(text, sizeof text, code)) return text;
#endif
    return unknown_error_code_text(code);
}

}  // namespace

std::string unknown_error_code_text(std::uint32_t code) { return "Unknown error code (" + std::to_string(code) + ")"; }

exception_win32::exception_win32(std::uint32_t code) : std::runtime_error(system_error_text(code)), code_(code) {}
