/*
 * The program's name and version, logged by the logging set-up at start.
 */
#pragma once

namespace Ondara::Service {

inline constexpr const wchar_t* applicationName = L"KelvoController";
inline constexpr const wchar_t* applicationVersion = L"1.1.4.3";

}  // namespace Ondara::Service
