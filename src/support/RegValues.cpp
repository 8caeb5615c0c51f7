/*
 * Wraps the application registry's string write, string read and key delete so that a
 * std::exception becomes a false result or, for the delete, is dropped; the reader that returns
 * text is built on the one that reports success.
 */
#include "support/RegValues.h"

#include "platform/Registry.h"

#include <exception>

namespace krt {

bool WriteRegString(const std::string& key, const std::string& name, const std::string& text)
{
    try {
        Registry::ForApplication().WriteString(key, name, text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadRegString(const std::string& key, const std::string& name, std::string& vText)
{
    try {
        const std::optional<std::string> value = Registry::ForApplication().ReadString(key, name);
        if (!value)
            return false;
        vText = *value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string ReadRegString(const std::string& key, const std::string& name)
{
    std::string text;
    // The result is dropped: a missing value or a failed read leaves text as it was constructed,
    // empty.
    ReadRegString(key, name, text);
    return text;
}

void DeleteRegKey(const std::string& key)
{
    try {
        Registry::ForApplication().DeleteKey(key);
    } catch (const std::exception&) {}
}

} // namespace krt
