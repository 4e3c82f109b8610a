// The stored form of the plug-in's password: the system's data protection
// for the current user, as Base64 text (standard alphabet) so that it fits
// a profile file.
#ifndef ZX_AMIPLUGIN_PROTECTED_TEXT_H
#define ZX_AMIPLUGIN_PROTECTED_TEXT_H

#include <string>

std::string Base64Encode(const std::string& bytes);
// False for text that is not whole standard Base64 (with its padding).
bool Base64Decode(const std::string& text, std::string& bytes);

// The stored form of text, or an empty text when protection fails.
std::string ProtectForUser(const std::string& text);
// The text behind a stored form; false when the value is not one (for
// example a password written in clear by an older version).
bool UnprotectForUser(const std::string& stored, std::string& text);

#endif
