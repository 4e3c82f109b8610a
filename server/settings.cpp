// The settings map and its parameter-set entry point.
#include "settings.h"

#include "text_convert.h"

Utils::ParameterMap theSettings;

std::string GetSetting(const std::string& key)
{
    // Uses find because operator[] would insert an empty entry for an unknown key. Callers cannot
    // tell an absent key from a stored empty text.
    const Utils::ParameterMap::const_iterator found = theSettings.find(key);
    return found == theSettings.end() ? std::string() : found->second;
}

int ConfigureSettings(const wchar_t* paramsSet)
{
    return Utils::ApplyParameterSet(Utils::ToNarrow(paramsSet, Utils::kAnsiCodePage), theSettings);
}
