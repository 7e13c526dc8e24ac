// Controls bound to one field of a dataset's active record: line edit,
// digits edit, combo box of "text\tvalue" items, check box and spin box.
//
// Each control follows its field through a TFieldBinding: a new record, a
// move, a cancel or a program's write to the field shows the value again,
// without running OnChange. A user change first puts the dataset into edit
// (the change is dropped when it can't: read-only, closed, AutoEdit off);
// OnChange runs after the user's change has been taken.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QStringList>

#include <functional>
#include <string>

#include "classlib/dataset/data_link.h"

namespace vantrel {

class TFieldBinding {
 public:
  // `load` shows the field's value, `store` writes the control's value,
  // `keep` answers what puts the control's present value back.
  TFieldBinding(std::function<void()> load, std::function<void()> store,
                std::function<std::function<void()>()> keep);
  TFieldBinding(const TFieldBinding&) = delete;
  TFieldBinding& operator=(const TFieldBinding&) = delete;

  void SetDataSource(classlib::TDataSource* source) { link_.SetDataSource(source); }
  void SetDataField(const std::string& name) { link_.SetFieldName(name); }
  classlib::TField* Field() const { return link_.Field(); }
  bool Loading() const { return loading_; }

  // A user change: puts the dataset into edit and, on success, keeps the
  // control's value pending (writeNow: writes it at once). On failure the
  // field's value is shown again. Answers whether the change was taken.
  bool UserChanged(bool writeNow);
  // Shows the field's value again.
  void Load();

 private:
  classlib::TFieldDataLink link_;
  std::function<void()> load_, store_;
  std::function<std::function<void()>()> keep_;
  bool loading_ = false;
};

class TDBEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TDBEdit(QWidget* parent = nullptr);
  TFieldBinding& Binding() { return binding_; }
  std::function<void()> OnChange;

 private:
  TFieldBinding binding_;
};

// A line edit that takes up to `maxDigits` decimal digits (the picture
// "*10[#]" is maxDigits 10).
class TDBDigitsEdit : public TDBEdit {
  Q_OBJECT

 public:
  explicit TDBDigitsEdit(int maxDigits = 10, QWidget* parent = nullptr);
};

// Items are "text\tvalue" (an item without TAB is its own value); the
// control shows the text of the item whose value the field holds (none when
// no item has it) and stores the value of the item the user picks.
class TDBComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TDBComboBox(QWidget* parent = nullptr);
  TFieldBinding& Binding() { return binding_; }
  // Replaces the items and shows the field's value among them again.
  void SetItems(const QStringList& items);
  const QStringList& Values() const { return values_; }
  // The value of the shown item, "" when none is shown.
  QString Value() const;
  std::function<void()> OnChange;
  // Runs just before the list opens (it may set the items anew).
  std::function<void()> OnPopup;

  void showPopup() override;

 private:
  TFieldBinding binding_;
  QStringList values_;
};

// Checked when the field is True; NULL shows unchecked.
class TDBCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit TDBCheckBox(const QString& caption, QWidget* parent = nullptr);
  TFieldBinding& Binding() { return binding_; }
  std::function<void()> OnChange;

 private:
  TFieldBinding binding_;
};

class TDBSpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  TDBSpinEdit(int minimum, int maximum, QWidget* parent = nullptr);
  TFieldBinding& Binding() { return binding_; }
  std::function<void()> OnChange;

 private:
  TFieldBinding binding_;
};

}  // namespace vantrel
