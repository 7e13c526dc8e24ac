/*
 * Ties Qt input widgets to one dataset field each. Every control hands its TFieldBinding three
 * callbacks: show the field, store the control's value, and remember that value so it can be put
 * back. Dataset events lead to Load; user signals lead to UserChanged, and then to OnChange if the
 * change was taken. The loading_ flag keeps values set by the binding from counting as user
 * changes.
 */
#include "app/widgets/db_controls.h"

#include <QRegularExpressionValidator>

#include "app/widgets/data_aware.h"
#include "classlib/cleanup_guard.h"
#include "classlib/dataset/fields.h"

namespace vantrel {

TFieldBinding::TFieldBinding(std::function<void()> load, std::function<void()> store,
                             std::function<std::function<void()>()> keep)
    : load_(std::move(load)), store_(std::move(store)), keep_(std::move(keep)) {
  link_.OnDataChange = [this] { Load(); };
  link_.OnActiveChange = [this] { Load(); };
  link_.OnUpdateData = [this] { DataAwareCall(store_); };
}

void TFieldBinding::Load() {
  loading_ = true;
  classlib::TScopeGuard done([this] { loading_ = false; });
  // The load callbacks may use Field() unchecked because of this return. Without a field the
  // control keeps what it shows.
  if (Field() == nullptr) return;
  DataAwareCall(load_);
}

bool TFieldBinding::UserChanged(bool writeNow) {
  if (loading_) return false;
  bool taken = false;
  DataAwareCall([&] {
    if (!link_.CanModify()) return;
    if (!link_.Editing()) {
      // Entering edit shows the record again; the user's value goes back
      // over it, so what is saved is what the user chose.
      std::function<void()> back = keep_();
      if (!link_.Edit()) return;
      // A Load run by Edit has already cleared the flag, so it is set again: putting back a spin
      // box value emits valueChanged, which would otherwise enter UserChanged anew.
      loading_ = true;
      classlib::TScopeGuard done([this] { loading_ = false; });
      back();
    }
    link_.Modified();
    if (writeNow) link_.UpdateRecord();
    taken = true;
  });
  // Reached after a refusal or an exception alike, so the control does not go on showing a value
  // that was not taken.
  if (!taken) Load();
  return taken;
}

TDBEdit::TDBEdit(QWidget* parent)
    : QLineEdit(parent),
      binding_([this] { setText(FieldText(binding_.Field())); },
               [this] { SetFieldText(binding_.Field(), text()); },
               [this] {
                 // setText moves the cursor to the end, so its position is kept too and typing
                 // goes on in the same place.
                 return [this, t = text(), pos = cursorPosition()] {
                   setText(t);
                   setCursorPosition(pos);
                 };
               }) {
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (binding_.UserChanged(/*writeNow=*/false) && OnChange) DataAwareCall(OnChange);
  });
}

TDBDigitsEdit::TDBDigitsEdit(int maxDigits, QWidget* parent) : TDBEdit(parent) {
  setMaxLength(maxDigits);
  setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), this));
}

TDBComboBox::TDBComboBox(QWidget* parent)
    : QComboBox(parent),
      binding_([this] { setCurrentIndex(static_cast<int>(values_.indexOf(FieldText(binding_.Field())))); },
               [this] { SetFieldText(binding_.Field(), Value()); },
               [this] { return [this, i = currentIndex()] { setCurrentIndex(i); }; }) {
  connect(this, &QComboBox::activated, this, [this] {
    if (binding_.UserChanged(/*writeNow=*/true) && OnChange) DataAwareCall(OnChange);
  });
}

void TDBComboBox::SetItems(const QStringList& items) {
  clear();
  values_.clear();
  // Item i and values_[i] belong together. "Red\tR" shows Red and stores R; "Blue" shows and
  // stores Blue.
  for (const QString& item : items) {
    const qsizetype tab = item.indexOf(QLatin1Char('\t'));
    addItem(tab < 0 ? item : item.left(tab));
    values_.append(tab < 0 ? item : item.mid(tab + 1));
  }
  binding_.Load();
}

void TDBComboBox::showPopup() {
  if (OnPopup) DataAwareCall(OnPopup);
  QComboBox::showPopup();
}

QString TDBComboBox::Value() const {
  const int i = currentIndex();
  return i < 0 || i >= values_.size() ? QString() : values_[i];
}

TDBCheckBox::TDBCheckBox(const QString& caption, QWidget* parent)
    : QCheckBox(caption, parent),
      binding_([this] {
                 classlib::TField* f = binding_.Field();
                 setChecked(!f->IsNull() && f->AsBoolean());
               },
               [this] { binding_.Field()->SetAsBoolean(isChecked()); },
               [this] { return [this, on = isChecked()] { setChecked(on); }; }) {
  connect(this, &QCheckBox::clicked, this, [this] {
    if (binding_.UserChanged(/*writeNow=*/true) && OnChange) DataAwareCall(OnChange);
  });
}

TDBSpinEdit::TDBSpinEdit(int lowest, int highest, QWidget* parent)
    : QSpinBox(parent),
      binding_([this] {
                 classlib::TField* f = binding_.Field();
                 // QSpinBox clamps to its range: with 1 to 20, a stored 50 shows as 20, and the
                 // field stays 50.
                 setValue(f->IsNull() ? minimum() : f->AsInteger());
               },
               [this] { binding_.Field()->SetAsInteger(value()); },
               [this] { return [this, v = value()] { setValue(v); }; }) {
  // The range is set before connecting, because it can change the value: a range of 5 to 10 moves
  // the initial 0 to 5, which is no user change.
  setRange(lowest, highest);
  connect(this, &QSpinBox::valueChanged, this, [this] {
    if (binding_.UserChanged(/*writeNow=*/true) && OnChange) DataAwareCall(OnChange);
  });
}

}  // namespace vantrel
