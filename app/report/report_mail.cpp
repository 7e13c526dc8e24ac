#include "app/report/report_mail.h"

#include "app/core/mail_sender.h"

namespace vantrel {

int SendReportEmail(TEmailSettings settings, const TMailPreset& preset, const QString& recipients,
                    const QString& subject, const QString& fileName,
                    const TTransferOptions& options) {
  if (!recipients.trimmed().isEmpty()) settings.To = recipients;
  return SendEmail(settings, preset, subject, fileName, options);
}

int SendReportEmailBySettings(const QString& recipients, const QString& subject,
                              const QString& fileName) {
  const TIniFile ini = SettingsIni();
  const TEmailSettings settings = ReadEmailSection(ini);
  const TMailPreset preset =
      settings.Type >= 1 && settings.Type <= 4 ? ReadMailPreset(ini, settings.Type) : TMailPreset{};
  return SendReportEmail(settings, preset, recipients, subject, fileName);
}

}  // namespace vantrel
