// Mailing a report: its PDF through the program's mail sender, with the
// report's recipients in place of the mail settings' To when it has any (the
// CC of the settings stays). Results as SendEmail's: 0 sent, 1 failed, 2 TLS
// wanted but not available.
#pragma once

#include <QString>

#include <functional>

#include "app/core/settings_file.h"
#include "app/core/transfer_options.h"

namespace vantrel {

using pReportMail =
    std::function<int(const QString& recipients, const QString& subject, const QString& fileName)>;

int SendReportEmail(TEmailSettings settings, const TMailPreset& preset, const QString& recipients,
                    const QString& subject, const QString& fileName,
                    const TTransferOptions& options = {});

// The stored mail settings of the settings file.
int SendReportEmailBySettings(const QString& recipients, const QString& subject,
                              const QString& fileName);

}  // namespace vantrel
