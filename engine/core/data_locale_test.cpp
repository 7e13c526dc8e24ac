/*
 * Checks the locale list, the character maps and the format settings against real locale data, so
 * the results depend on what the installation supports: German with its phone book and US English
 * have to be there, and 0x0419 has to be absent. The list and map tests go through an engine whose
 * locales the fixture has filled in. The settings tests compare whole sets of literal values, and
 * the last one swaps the process-wide settings and puts them back.
 */
#include "engine/core/data_locale.h"

#include <gtest/gtest.h>

#include <thread>

#include "classlib/format_settings.h"
#include "engine/core/data_engine.h"
#include "engine/lib/locale_compare.h"

namespace kormel {
namespace {

constexpr uint32_t kGerman = 0x0407;
constexpr uint32_t kEnglishUS = 0x0409;

// GoogleTest makes a new fixture object for each test, so each starts with its own engine and with
// no character map built yet.
class DataLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.PopulateLocales(); }
  TDataEngine engine_;
};

TEST_F(DataLocaleTest, ListStartsWithAnsiThenSortedByName) {
  const TDataLocaleList& list = engine_.LocaleList;
  ASSERT_GT(list.Count(), 10);
  EXPECT_EQ(list[0].ID, 0u);
  EXPECT_EQ(list[0].Name, "ANSI Standard");
  EXPECT_EQ(list[0].ShortName, "ANSI");
  EXPECT_EQ(list[0].DataEngine, &engine_);
  // Starts at 2 because entry 0 stands outside the sort; the first pair compared is entries 1 and
  // 2. Asking for strictly less also rules out two entries with the same name.
  for (int i = 2; i < list.Count(); ++i)
    EXPECT_LT(CompareLocaleText(0, list[i - 1].Name, list[i].Name, 0, false), 0) << list[i].Name;
  int german = -1, phone_book = -1;
  for (int i = 0; i < list.Count(); ++i) {
    if (list[i].ID == kGerman) german = i;
    if (list[i].ID == kGermanPhoneBookLocaleID) phone_book = i;
  }
  // Stops the test here if either locale was not found, before -1 could be used as an index below.
  ASSERT_GE(german, 0);
  ASSERT_GE(phone_book, 0);
  EXPECT_EQ(list[german].Name, "German (Germany)");
  EXPECT_EQ(list[german].ShortName, "DEU");
  EXPECT_EQ(list[phone_book].Name, "German (German Phone Book)");
  EXPECT_EQ(list[phone_book].ShortName, "DEP");
}

TEST_F(DataLocaleTest, NameAndIdConversions) {
  EXPECT_EQ(engine_.ConvertLocaleConstantToID("ansi standard"), 0u);
  EXPECT_EQ(engine_.ConvertLocaleConstantToID("GERMAN (GERMANY)"), kGerman);
  EXPECT_EQ(engine_.ConvertLocaleConstantToID("German (German Phone Book)"),
            kGermanPhoneBookLocaleID);
  // An unknown name gives the same 0 as "ansi standard" above; the validity check two lines down
  // is what separates the two.
  EXPECT_EQ(engine_.ConvertLocaleConstantToID("Klingon"), 0u);
  EXPECT_TRUE(engine_.IsValidLocaleConstant("english (united states)"));
  EXPECT_FALSE(engine_.IsValidLocaleConstant("Klingon"));
  EXPECT_EQ(engine_.ConvertIDToLocaleConstant(0), "ANSI Standard");
  EXPECT_EQ(engine_.ConvertIDToLocaleConstant(kEnglishUS), "English (United States)");
  EXPECT_EQ(engine_.ConvertIDToLocaleConstant(0x0419), "");

  classlib::TStringList names;
  // This entry has to be gone afterwards: if the list were not cleared first, the count would be
  // one too high and names[0] would be "stale".
  names.Add("stale");
  engine_.GetLocaleNames(names);
  ASSERT_EQ(names.Count(), engine_.LocaleList.Count());
  EXPECT_EQ(names[0], "ANSI Standard");
  for (int i = 0; i < names.Count(); ++i)
    EXPECT_EQ(static_cast<uint32_t>(names.Objects(i)), engine_.LocaleList[i].ID);
}

TEST_F(DataLocaleTest, ValidLocales) {
  // 0 counts as valid without being looked up among the installed locales.
  EXPECT_TRUE(IsValidLocale(0));
  EXPECT_TRUE(engine_.IsValidLocale(kGerman));
  EXPECT_TRUE(engine_.IsValidLocale(kGermanPhoneBookLocaleID));
  EXPECT_FALSE(engine_.IsValidLocale(0x0419));
  EXPECT_FALSE(engine_.IsValidLocale(0x7FFF));
}

TEST_F(DataLocaleTest, CharMaps) {
  // ID 0 keeps code order; an ID without an entry answers that same map.
  const TLocaleCharMap& ansi = engine_.GetLocaleCharMap(0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ansi[i], i);
  const TLocaleCharMap& unknown = engine_.GetLocaleCharMap(0x0419);
  // Compares addresses, not contents: the fallback hands out entry 0's own map and not a copy.
  EXPECT_EQ(&unknown, &ansi);

  TDataLocale* german = nullptr;
  for (int i = 0; i < engine_.LocaleList.Count(); ++i)
    if (engine_.LocaleList[i].ID == kGerman) german = &engine_.LocaleList[i];
  ASSERT_NE(german, nullptr);
  // Has to come before the first request for the German map, since that request builds it. Filling
  // the list alone leaves the maps unbuilt.
  EXPECT_FALSE(german->CharMapBuilt());
  const TLocaleCharMap& map = engine_.GetLocaleCharMap(kGerman);
  EXPECT_TRUE(german->CharMapBuilt());
  EXPECT_EQ(&map, &german->GetCharMap());

  // Together the checks below prove a permutation: 225 entries, none under 31 and none repeated,
  // must hold each code from 31 to 255 exactly once.
  bool seen[256] = {};
  for (int i = 0; i < 31; ++i) EXPECT_EQ(map[i], i);
  for (int i = 31; i < 256; ++i) {
    EXPECT_GE(map[i], 31);
    EXPECT_FALSE(seen[map[i]]);
    seen[map[i]] = true;
    // Entry 30 is a fixed code outside the sorted part, so the first pair compared is entries 31
    // and 32. Equal neighbours are allowed, as different codes may sort the same.
    if (i > 31) {
      EXPECT_LE(CompareLocaleChar(kGerman, static_cast<char>(map[i - 1]),
                                  static_cast<char>(map[i])),
                0)
          << i;
    }
  }
  // Entry 255 is the code that sorts last under the locale, not code 255.
  for (int c = 31; c < 256; ++c)
    EXPECT_LE(CompareLocaleChar(kGerman, static_cast<char>(c), static_cast<char>(map[255])), 0);
  EXPECT_NE(map[255], 255);
}

// Building the map does not touch the owner, so a null engine will do. Each thread writes only its
// own slot of seen, and the slots are read after all threads have been joined, so the test needs
// no lock of its own.
TEST(DataLocaleCharMapTest, BuiltOnceAcrossThreads) {
  TDataLocale locale(nullptr);
  locale.ID = 0x040C;
  const TLocaleCharMap* seen[4] = {};
  std::vector<std::thread> threads;
  // The slot number is captured by value, because the loop changes t while the threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] { seen[t] = &locale.GetCharMap(); });
  for (auto& thread : threads) thread.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(*seen[t], *seen[0]);
}

TEST(LocaleSettingsTest, FixedSettingsOfLocaleZero) {
  TLocaleSettings s;
  GetDefaultLocaleSettings(0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  // This value and the date separator below differ from the initial values in TLocaleSettings (0
  // and '/'), so they show that the call really wrote them.
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST(LocaleSettingsTest, FromLocaleData) {
  TLocaleSettings us;
  GetDefaultLocaleSettings(kEnglishUS, us);
  EXPECT_EQ(us.CurrencyString, "$");
  EXPECT_EQ(us.CurrencyFormat, 0);
  EXPECT_EQ(us.CurrencyDecimals, 2);
  EXPECT_EQ(us.DateSeparator, '/');
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(us.LongDateFormat, "dddd, MMMM d, yyyy");
  // 12-hour clock without leading zeros.
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");

  TLocaleSettings de;
  GetDefaultLocaleSettings(kGerman, de);
  EXPECT_EQ(de.CurrencyString, "\x80");  // the euro sign
  EXPECT_EQ(de.CurrencyFormat, 3);       // 1 $
  EXPECT_EQ(de.NegCurrFormat, 8);        // -1 $
  EXPECT_EQ(de.ThousandSeparator, '.');
  EXPECT_EQ(de.DecimalSeparator, ',');
  EXPECT_EQ(de.DateSeparator, '.');
  EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.LongDateFormat, "dddd, d. MMMM yyyy");
  // 24-hour clock with leading zeros.
  EXPECT_EQ(de.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
  // The escape ends after E4 because r is not a hex digit; the name holds a single-byte character,
  // not UTF-8.
  EXPECT_EQ(de.LongMonthNames[2], "M\xE4rz");
  EXPECT_EQ(de.LongDayNames[0], "Sonntag");

  // Literal words of a pattern stay quoted, away from the field letters.
  TLocaleSettings es;
  GetDefaultLocaleSettings(0x0C0A, es);
  EXPECT_EQ(es.LongDateFormat, "dddd, d' de 'MMMM' de 'yyyy");
}

// These fallbacks are not the settings of locale 0: the currency string is "$" instead of empty,
// and the decimals are 0 instead of 2.
TEST(LocaleSettingsTest, DefaultsWhenTheLocaleGivesNothing) {
  TLocaleSettings s;
  GetDefaultLocaleSettings(0x0419, s);  // not a known locale
  EXPECT_EQ(s.CurrencyString, "$");
  EXPECT_EQ(s.CurrencyDecimals, 0);
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(s.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(s.LongMonthNames[0], "January");
}

// The format settings belong to the whole process, so the swap is done between lock and unlock,
// and the saved values go back before the unlock. A test that left the German settings in force
// would change the results of later ones.
TEST_F(DataLocaleTest, SwapProcessSettings) {
  TLocaleSettings saved, german, current;
  engine_.LockLocaleSettings();
  engine_.GetLocaleSettings(saved);
  engine_.GetDefaultLocaleSettings(kGerman, german);
  engine_.SetLocaleSettings(german);
  EXPECT_EQ(classlib::FormatSettings().DecimalSeparator, ',');
  EXPECT_EQ(classlib::FormatSettings().ShortDateFormat, "dd.MM.yyyy");
  engine_.GetLocaleSettings(current);
  // The comparison covers every field, so a field that got lost on the way in or out shows up here
  // if its German value differs from what was there before.
  EXPECT_EQ(current, german);
  engine_.SetLocaleSettings(saved);
  engine_.UnlockLocaleSettings();
  EXPECT_EQ(classlib::FormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(classlib::FormatSettings().ShortDateFormat,
            classlib::DefaultFormatSettings().ShortDateFormat);
}

}  // namespace
}  // namespace kormel
