#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Ondara::Dorvish {

/// A narrow text of the system's code page as wide text for messages; bytes that are not valid
/// there (a file name can hold any bytes) show as U+FFFD instead of failing the message.
std::wstring displayText(const std::string& text);
std::wstring displayText(const boost::filesystem::path& path);

}  // namespace Ondara::Dorvish
