// The engine's locales: the list of locales the installation supports, with
// a name for each, their character maps, and the format settings of a
// locale that the engine puts in force while it converts texts of older
// tables.
//
// Entry 0 is always "ANSI Standard" (ID 0, byte order); the others are the
// installed locales of the fixed locale table, sorted by name. The list is
// filled once, before any session exists, and only read afterwards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "classlib/string_list.h"

namespace kormel {

class TDataEngine;

constexpr uint32_t kGermanPhoneBookLocaleID = 0x10407;

// The format settings of a locale (never stored).
struct TLocaleSettings {
  std::string CurrencyString;
  int32_t CurrencyFormat = 0;
  int32_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int32_t CurrencyDecimals = 0;
  char DateSeparator = '/';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;

  bool operator==(const TLocaleSettings&) const = default;
};

using TLocaleCharMap = std::array<uint8_t, 256>;

class TDataLocale {
 public:
  explicit TDataLocale(TDataEngine* owner) : DataEngine(owner) {}

  TDataEngine* DataEngine;
  uint32_t ID = 0;
  std::string Name;       // at most 255 characters
  std::string ShortName;

  // Entries 0 to 30 are the codes themselves; entries 31 to 255 the codes
  // 31 to 255 in the locale's order (code order for ID 0). So entry 0 and
  // entry 255 are the lowest and highest filler characters of partial
  // string keys. Built once, on first use, safely from any thread.
  const TLocaleCharMap& GetCharMap();
  bool CharMapBuilt() const { return char_map_built_.load(std::memory_order_acquire); }

 private:
  TLocaleCharMap char_map_{};
  std::atomic<bool> char_map_built_{false};
  std::once_flag char_map_once_;
};

class TDataLocaleList {
 public:
  TDataLocaleList() = default;
  ~TDataLocaleList() { Clear(); }
  TDataLocaleList(const TDataLocaleList&) = delete;
  TDataLocaleList& operator=(const TDataLocaleList&) = delete;

  // Clears the list and fills it: "ANSI Standard" first, then every
  // installed locale of the fixed table sorted by name, German (Germany)
  // bringing its phone-book sort order as a second entry.
  void PopulateLocales(TDataEngine* owner);

  int Count() const { return static_cast<int>(entries_.size()); }
  TDataLocale& operator[](int index) { return *entries_.at(index); }
  const TDataLocale& operator[](int index) const { return *entries_.at(index); }

  // True when some entry's name equals the text without regard to case.
  bool IsValidLocaleConstant(const std::string& locale_constant) const;
  // The ID of the first entry so named; 0 when none is.
  uint32_t ConvertLocaleConstantToID(const std::string& locale_constant) const;
  // The name of the first entry with the ID; "" when none has it.
  std::string ConvertIDToLocaleConstant(uint32_t locale_id) const;
  // The map of the first entry with the ID, or of entry 0 when none has it
  // (the identity when the list is empty).
  const TLocaleCharMap& GetLocaleCharMap(uint32_t locale_id);
  // Clears the list and adds every entry's name with its ID as the object.
  void GetLocaleNames(classlib::TStringList& list) const;

  void Clear();

 private:
  TDataLocale* FindByID(uint32_t locale_id) const;

  std::vector<std::unique_ptr<TDataLocale>> entries_;
};

// True for 0 and for every installed locale; the list is not consulted.
bool IsValidLocale(uint32_t locale_id);

// The settings of a locale: fixed values for 0, else the locale's data
// (without user overrides) with the stated defaults where it gives nothing.
void GetDefaultLocaleSettings(uint32_t locale_id, TLocaleSettings& settings);
// Copies the process-wide format settings, field for field, and back.
void GetLocaleSettings(TLocaleSettings& settings);
void SetLocaleSettings(const TLocaleSettings& settings);

}  // namespace kormel
