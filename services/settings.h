#pragma once
// The per-user settings store: the file QSettings("Vantrell", "Orlanthe Quovaris")
// keeps in the native format (~/.config/Vantrell/Orlanthe Quovaris.conf). Every value is text; callers convert with the
// functions below, which fail (throw RuntimeFailure) on text they cannot convert, so the caller's error trap reports
// it.

#include <QString>

namespace oq {

inline constexpr const char* kCompanySection = "Vantrell";
inline constexpr const char* kApplicationSection = "Orlanthe Quovaris";

// The eight keys, exactly as stored.
inline constexpr const char* kSettingDirections = "Directions";
inline constexpr const char* kSettingOutputFolder = "Output Folder";
inline constexpr const char* kSettingOption1 = "Option1";
inline constexpr const char* kSettingOption2 = "Option2";
inline constexpr const char* kSettingExtension = "Extension";
inline constexpr const char* kSettingLastFolder = "LastFolder";
inline constexpr const char* kSettingLastFolderDot = "LastFolderDot";
inline constexpr const char* kSettingSnapshot = "Snapshot";

// The stored text of `key`, or the default as text when the key is absent
// (a number gives its decimal digits, a Boolean "True"/"False"). Never creates
// the key.
QString GetSettingText(const QString& key, const QString& defaultText);
QString GetSettingText(const QString& key, const char* defaultText);
QString GetSettingText(const QString& key, int defaultNumber);
QString GetSettingText(const QString& key, bool defaultBoolean);

// Creates or replaces the key's value; an empty text is stored as an empty value.
void SaveSettingText(const QString& key, const QString& text);

// Text to a 16-bit whole number: blanks around it allowed, a fraction rounds to
// the nearest even whole number. Anything else fails with "Type mismatch",
// a number out of range with "Overflow".
int TextToWholeNumber(const QString& text);

// "True"/"False" without regard to case, or a decimal number (0 is False, any
// other True); blanks around it allowed. Anything else fails with "Type mismatch".
bool TextToBoolean(const QString& text);

QString NumberToText(long long number);
QString BooleanToText(bool value);  // "True" or "False"

// Keeps Qt's own dialog history (QtProject.conf) from being written, so that
// the program writes nothing besides its output files and its own store. For
// the window program; the store above is not affected.
void KeepQtDialogStateOut();

}  // namespace oq
