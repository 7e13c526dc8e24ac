// The customer dialogs' tests need a QApplication; they run offscreen.
#include "app/report/testing/widget_test_main.h"

int main(int argc, char** argv) { return vantrel::testkit::RunWidgetTests(argc, argv); }
