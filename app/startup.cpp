#include "app/startup.h"

#include "base/exception.h"
#include "base/failure_text.h"
#include "config/configuration.h"
#include "ui/Unit1.h"
#include "ui/form_text.h"
#include "window/application.h"

int runVelmora(Backend& backend, const std::string& executablePath) {
  TApplication application(backend, executablePath);
  try {
    // Named bare: both are looked up in the current folder, not beside the
    // executable.
    if (!holdsConfiguration(".")) throw Exception(text::kConfigMissing);
    Application->Initialize();
    Application->Title = text::kAppTitle;
    Application->CreateForm(Form1);
    Application->Run();
  } catch (...) {
    Application->HandleException(std::current_exception());
  }
  Form1 = nullptr;
  return 0;
}
