/*
 * Checks how destruction is announced between components, how error messages gain a component's
 * name, and which exceptions reach the installed handler. A small subclass records the removals it
 * is told of, and their order is compared.
 */
#include "classlib/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace classlib {
namespace {

class TWatcher : public TComponent {
 public:
  using TComponent::TComponent;
  // These pointers outlive their components, so they may be compared but not followed.
  std::vector<TComponent*> removed;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    if (operation == TOperation::opRemove) removed.push_back(component);
  }
};

TEST(Component, OwnerFreesOwnedAndPartnersHearOfIt) {
  TWatcher watcher;
  auto* form = new TComponent;
  auto* a = new TComponent(form);
  a->SetName("a");
  auto* b = new TComponent(form);
  // The link works both ways, so a's destruction reaches watcher although the call is made on
  // watcher.
  watcher.FreeNotification(a);
  watcher.FreeNotification(b);
  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(form->FindComponent("a"), a);
  delete a;
  EXPECT_EQ(form->ComponentCount(), 1);
  EXPECT_EQ(watcher.removed, std::vector<TComponent*>{a});
  // The form has no link to watcher, so only b is added to the list, by b's own destructor.
  delete form;  // b goes with its owner
  EXPECT_EQ(watcher.removed, (std::vector<TComponent*>{a, b}));
}

TEST(Component, DatabaseErrorNamesANamedComponent) {
  TComponent named;
  named.SetName("tblMachine");
  TComponent unnamed;
  struct Case {
    const TComponent* component;
    const char* expected;
  };
  const Case cases[] = {{&named, "tblMachine: Field 'X' not found"},
                        {&unnamed, "Field 'X' not found"},
                        {nullptr, "Field 'X' not found"}};
  for (const Case& c : cases) {
    try {
      DatabaseErrorFmt("Field '%s' not found", "X", c.component);
      FAIL();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.expected);
    }
  }
}

TEST(Component, ApplicationHandlerTakesAllButTheSilentAbort) {
  std::vector<std::string> shown;
  SetApplicationExceptionHandler([&](const std::exception& e) { shown.push_back(e.what()); });
  for (int i = 0; i < 2; ++i) {
    try {
      // The first pass must leave shown empty; only the second adds "boom".
      if (i == 0) throw EAbort();
      throw EDatabaseError("boom");
    } catch (...) {
      HandleApplicationException();
    }
  }
  // The handler holds a reference to the local shown, so it must be uninstalled before this test
  // returns.
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(shown, std::vector<std::string>{"boom"});
}

}  // namespace
}  // namespace classlib
