// Mailing a report: its PDF through the program's mail sender, with the
// report's recipients in place of the mail settings' To when it has any (the
// CC of the settings stays). Outcomes as SendMail's: 0 sent, 1 failed (with
// the reason), 2 TLS wanted but not available. Safe off the GUI thread.
#pragma once

#include <QString>

#include <functional>

#include "app/core/mail_sender.h"
#include "app/core/settings_file.h"
#include "app/core/transfer_options.h"

namespace vantrel {

using pReportMail = std::function<TMailOutcome(const QString& recipients, const QString& subject,
                                              const QString& fileName)>;

TMailOutcome SendReportEmail(TEmailSettings settings, const TMailPreset& preset, const QString& recipients,
                    const QString& subject, const QString& fileName,
                    const TTransferOptions& options = {});

// The stored mail settings of the settings file.
TMailOutcome SendReportEmailBySettings(const QString& recipients, const QString& subject,
                              const QString& fileName);

}  // namespace vantrel
