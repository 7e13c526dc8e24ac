/*
 * Sends a report file by mail, either with settings the caller passes or with those read from the
 * settings file, which end in the same call.
 */
#include "app/report/report_mail.h"


namespace vantrel {

TMailOutcome SendReportEmail(TEmailSettings settings, const TMailPreset& preset, const QString& recipients,
                    const QString& subject, const QString& fileName,
                    const TTransferOptions& options) {
  // Blank recipients keep the stored To; settings is a copy, so the caller's stays unchanged.
  if (!recipients.trimmed().isEmpty()) settings.To = recipients;
  return SendMail(settings, preset, subject, fileName, options);
}

TMailOutcome SendReportEmailBySettings(const QString& recipients, const QString& subject,
                              const QString& fileName) {
  const TIniFile ini = SettingsIni();
  const TEmailSettings settings = ReadEmailSection(ini);
  // Only types 1 to 4 have a preset read.
  const TMailPreset preset =
      settings.Type >= 1 && settings.Type <= 4 ? ReadMailPreset(ini, settings.Type) : TMailPreset{};
  return SendReportEmail(settings, preset, recipients, subject, fileName);
}

}  // namespace vantrel
