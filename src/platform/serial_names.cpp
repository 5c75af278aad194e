/*
 * Reduces a COM name, with or without a device prefix, to its number, from which the shown and
 * opened forms are rebuilt; names that yield 0 pass through unchanged.
 */
#include "platform/serial_names.h"

#include <cctype>

namespace {

constexpr std::string_view kDeviceNamespaces[] = {"\\\\.\\", "//./"};

std::string_view WithoutNamespace(std::string_view name)
{
    for (std::string_view prefix : kDeviceNamespaces)
        if (name.starts_with(prefix))
            return name.substr(prefix.size());
    return name;
}

} // namespace

int ComNumberOf(std::string_view name)
{
    name = WithoutNamespace(name);
    // "COM" plus one to three digits, so n stays at most 999 and cannot overflow.
    if (name.size() < 4 || name.size() > 6)
        return 0;
    for (size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return 0;
    if (name[3] == '0') // COM0 and COM07 are no port's names
        return 0;
    int n = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + (c - '0');
    }
    return n <= kMaxComName ? n : 0;
}

std::string ShownPortName(std::string_view name)
{
    const int n = ComNumberOf(name);
    return n > 0 ? "COM" + std::to_string(n) : std::string(name);
}

std::string OpenedPortName(std::string_view name)
{
    const int n = ComNumberOf(name);
    if (n == 0)
        return std::string(name);
    // Rebuilding from the number normalises case and prefix: "//./com12" gives 12 and opens as
    // "\\.\COM12", while "\\.\COM7" becomes plain "COM7".
    return (n >= 10 ? "\\\\.\\COM" : "COM") + std::to_string(n);
}
