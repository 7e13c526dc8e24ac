// The main window tests need a QApplication; they run on the offscreen platform.
#include "app/report/testing/widget_test_main.h"

int main(int argc, char** argv) { return vantrel::testkit::RunWidgetTests(argc, argv); }
