/*
 * Sends section structs through the Write functions into a real settings file, then checks both
 * the raw bytes on disk and the values the Read functions give back. Other cases start from
 * hand-written file text, to pin down how missing, malformed and out-of-range values are read. In
 * each test a TempHome exists before SettingsIni() is called, because the program folder is
 * expected to lie inside it.
 */
#include "app/core/settings_file.h"

#include <gtest/gtest.h>

#include "app/core/testing/temp_home.h"

namespace vantrel {
namespace {

using testkit::TempHome;

TEST(SettingsFile, EveryDefaultWhenTheFileIsMissing) {
  TempHome home;
  const TIniFile ini = SettingsIni();
  EXPECT_EQ(ini.FileName(), home.File("Vantrel.Ini"));

  const TGeneralSection g = ReadGeneralSection(ini);
  EXPECT_EQ(g.LogTimer(), 5);
  EXPECT_EQ(g.SizeLimit(), 2000);
  EXPECT_FALSE(g.AlwaysStartNew());
  EXPECT_FALSE(g.StartNew());
  EXPECT_EQ(g.StartNewTime(), QTime(0, 0, 0));
  EXPECT_FALSE(g.AutoEmail());
  EXPECT_FALSE(g.AutoFTP());
  EXPECT_EQ(g.ViewerFont, "Courier New");

  const TEmailSettings e = ReadEmailSection(ini);
  EXPECT_EQ(e.Type, 5);
  EXPECT_EQ(e.To, "");
  EXPECT_EQ(e.CC, "");
  EXPECT_EQ(e.UserName, "");
  EXPECT_EQ(e.Password, "");
  EXPECT_EQ(e.SMTP, "");
  EXPECT_EQ(e.Port, "25");
  EXPECT_EQ(e.From, "");
  EXPECT_FALSE(e.SSL);

  const TFtpSettings f = ReadFtpSection(ini);
  EXPECT_EQ(f.Username, "anonymous");
  EXPECT_EQ(f.Password, "");
  EXPECT_EQ(f.Server, "");
  EXPECT_EQ(f.Port, "21");
  EXPECT_EQ(f.Directory, "/");

  const TCustDescSettings c = ReadCustDescSection(ini);
  EXPECT_EQ(c.StoreCheck, "STORE CHK1;STORE CHK2;STORE CHK3;STORE CHK4");
  EXPECT_EQ(c.TaxAmt, "TAX1 AMT;TAX2 AMT;TAX3 AMT;TAX4 AMT;TAX5 AMT;TAX6 AMT");
  EXPECT_EQ(c.Discount, "%1;%2;%3:%4;%5;%6;%7;%8;%9;%10");
  EXPECT_EQ(c.Currency, "$");
  // Reading four sections must not create the file as a side effect; only a write may do that.
  EXPECT_FALSE(QFile::exists(ini.FileName()));
}

TEST(SettingsFile, SectionsRoundTripAndWriteOnlyTheirOwnKeys) {
  TempHome home;
  TIniFile ini = SettingsIni();
  TFtpSettings f;
  f.Server = QStringLiteral("ftp.example");
  f.Directory = QStringLiteral("/logs/Caf\u00E9");
  WriteFtpSection(ini, f);
  EXPECT_TRUE(ini.SectionExists("FTP"));
  EXPECT_FALSE(ini.SectionExists("General"));
  EXPECT_FALSE(ini.SectionExists("Email"));
  // In Windows-1252 the accented letter is the single byte E9, where UTF-8 would give C3 A9. The
  // search includes the CR LF, so it fixes the line ending too.
  EXPECT_NE(TempHome::ReadAll(ini.FileName()).find("Directory=/logs/Caf\xE9\r\n"),
            std::string::npos);

  // The same ini object goes on, so the FTP section written above has to survive the three writes
  // that follow; the Directory check at the end proves it.
  TGeneralSection g;
  g.iLogTimer = 12;
  g.iSizeLimit = 150;
  g.bAlwaysStartNew = true;
  g.bStartNew = true;
  g.tStartNewTime = QTime(18, 5, 9);
  g.bAutoEmail = true;
  g.bAutoFTP = true;
  g.ViewerFont = QStringLiteral("DejaVu Sans Mono");
  WriteGeneralSection(ini, g);
  TEmailSettings e;
  e.Type = 2;
  e.To = QStringLiteral("a@x.example, b@x.example");
  // The value holds "=" and ";" itself, so the line must be split at its first "=" only and the
  // rest must not be cut off as a comment.
  e.Password = QStringLiteral("p=w;d");
  e.SSL = true;
  WriteEmailSection(ini, e);
  TCustDescSettings c;
  c.Currency = QStringLiteral("\u20AC");
  WriteCustDescSection(ini, c);

  const std::string text = TempHome::ReadAll(ini.FileName());
  // 18:05:09 becomes 18 - 12 = 6 PM. The hour has no leading zero, while minutes and seconds keep
  // two digits.
  EXPECT_NE(text.find("StartNewTime=6:05:09 PM\r\n"), std::string::npos);
  EXPECT_NE(text.find("AutoFTP=1\r\n"), std::string::npos);
  // The euro sign U+20AC is byte 80 in Windows-1252.
  EXPECT_NE(text.find("Currency=\x80\r\n"), std::string::npos);

  const TGeneralSection g2 = ReadGeneralSection(ini);
  EXPECT_EQ(g2.LogTimer(), 12);
  EXPECT_EQ(g2.SizeLimit(), 150);
  EXPECT_TRUE(g2.AlwaysStartNew() && g2.StartNew() && g2.AutoEmail() && g2.AutoFTP());
  EXPECT_EQ(g2.StartNewTime(), QTime(18, 5, 9));
  EXPECT_EQ(g2.ViewerFont, g.ViewerFont);
  const TEmailSettings e2 = ReadEmailSection(ini);
  EXPECT_EQ(e2.Type, 2);
  EXPECT_EQ(e2.To, e.To);
  EXPECT_EQ(e2.Password, e.Password);
  EXPECT_TRUE(e2.SSL);
  EXPECT_EQ(ReadFtpSection(ini).Directory, f.Directory);
  EXPECT_EQ(ReadCustDescSection(ini).Currency, c.Currency);
}

TEST(SettingsFile, GeneralValuesComeInsideTheirControlRanges) {
  TempHome home;
  // One text goes into both keys, so each row shows two ranges at work: "31" is cut to 30 minutes
  // but raised to 100 KB. "abc" is no number and gives the defaults 5 and 2000, not the lower
  // limits that "0" gives.
  struct Case {
    const char* text;
    int logTimer;
    int sizeLimit;
  } cases[] = {{"0", 1, 100}, {"-5", 1, 100}, {"31", 30, 100}, {"99999", 30, 25000},
               {"abc", 5, 2000}, {"17", 17, 100}};
  for (const auto& c : cases) {
    TempHome::WriteAll(home.File("Vantrel.Ini"), std::string("[General]\nLogTimer=") + c.text +
                                                     "\nSizeLimit=" + c.text + "\n");
    const TGeneralSection g = ReadGeneralSection(SettingsIni());
    EXPECT_EQ(g.LogTimer(), c.logTimer) << c.text;
    EXPECT_EQ(g.SizeLimit(), c.sizeLimit) << c.text;
  }
}

TEST(SettingsFile, TimeTexts) {
  // The AM or PM mark may be in either case and may stand first, and missing minutes or seconds
  // count as zero. With a mark the hour runs from 1 to 12, so "13:00 PM" and "0:00 AM" fail;
  // without one it runs from 0 to 23, so "14" passes and "24:00" fails.
  struct Case {
    const char* text;
    QTime time;  // invalid: not a time
  } cases[] = {
      {"12:00:00 AM", QTime(0, 0, 0)},  {"12:00:00 PM", QTime(12, 0, 0)},
      {"6:05:09 pm", QTime(18, 5, 9)},  {"AM 1:02", QTime(1, 2, 0)},
      {"23:59:58", QTime(23, 59, 58)},  {" 7:30 ", QTime(7, 30, 0)},
      {"14", QTime(14, 0, 0)},          {"13:00 PM", QTime()},
      {"0:00 AM", QTime()},             {"24:00", QTime()},
      {"10:60", QTime()},               {"noon", QTime()},
      {"", QTime()},                    {"1:2:3:4", QTime()},
  };
  for (const auto& c : cases) {
    const auto t = StrToTime(c.text);
    EXPECT_EQ(t.has_value(), c.time.isValid()) << c.text;
    // Both sides are tested so that a mismatch is reported above without dereferencing an empty
    // optional.
    if (t && c.time.isValid()) {
      EXPECT_EQ(*t, c.time) << c.text;
    }
  }
  EXPECT_EQ(TimeToLongTimeText(QTime(0, 0, 0)), "12:00:00 AM");
  EXPECT_EQ(TimeToLongTimeText(QTime(12, 30, 5)), "12:30:05 PM");
  EXPECT_EQ(TimeToLongTimeText(QTime(9, 5, 0)), "9:05:00 AM");

  TempHome home;
  TempHome::WriteAll(home.File("Vantrel.Ini"), "[General]\nStartNewTime=not a time\n");
  EXPECT_EQ(ReadGeneralSection(SettingsIni()).StartNewTime(), QTime(0, 0, 0));
}

TEST(SettingsFile, MailPresetsAreNeutralUntilConfigured) {
  TempHome home;
  // Only preset 2 is configured, which shows that each preset falls back on its own.
  TempHome::WriteAll(home.File("Vantrel.Ini"),
                     "[EmailPresets]\nName2=Shop Mail\nHost2=smtp.shop.example\n"
                     "Domain2=shop.example\n");
  const TIniFile ini = SettingsIni();
  const TMailPreset p1 = ReadMailPreset(ini, 1);
  EXPECT_EQ(p1.Name, "Provider 1");
  EXPECT_EQ(p1.Host, "smtp.provider1.example");
  EXPECT_EQ(p1.Domain, "provider1.example");
  const TMailPreset p2 = ReadMailPreset(ini, 2);
  EXPECT_EQ(p2.Name, "Shop Mail");
  EXPECT_EQ(p2.Host, "smtp.shop.example");
  EXPECT_EQ(p2.Domain, "shop.example");
  // Indexed by type - 1, so preset 3 is the one on 465. Preset 2 keeps 587 although its name and
  // host come from the file.
  const int ports[] = {587, 587, 465, 587};
  for (int type = 1; type <= 4; ++type) EXPECT_EQ(ReadMailPreset(ini, type).Port, ports[type - 1]);
}

}  // namespace
}  // namespace vantrel
