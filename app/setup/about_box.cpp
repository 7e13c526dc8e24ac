/*
 * Builds the box once in its constructor, with the dialog as parent of each widget and so the one
 * that deletes them.
 */
#include "app/setup/about_box.h"

#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantrel {

// QStringLiteral needs VANTREL_VERSION to be a quoted string literal at compile time.
QString ProgramVersion() { return QStringLiteral(VANTREL_VERSION); }

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About"));
  auto* layout = new QVBoxLayout(this);
  ProductName = new QLabel(QStringLiteral("Vantrel"), this);
  Version = new QLabel(QStringLiteral("Version: ") + ProgramVersion(), this);
  // The year is read at construction; a box kept over New Year shows the old one.
  Copyright = new QLabel(QStringLiteral("Copyright \u00a9 %1").arg(QDate::currentDate().year()), this);
  OKButton = new QPushButton(QStringLiteral("OK"), this);
  layout->addWidget(ProductName);
  layout->addWidget(Version);
  layout->addWidget(Copyright);
  layout->addWidget(OKButton, 0, Qt::AlignHCenter);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vantrel
