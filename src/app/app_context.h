#pragma once
// What the desktop program's window and its workers share for the life of
// the process.
#include <string>

#include "app/input_mode.h"
#include "base/deployment.h"
#include "base/runlog.h"
#include "base/settings.h"
#include "itemlist/itemlist.h"
#include "web/credentials.h"

namespace fenlio::app {

struct AppContext {
  Deployment deployment;
  web::CredentialList credentials;  // read-only once start-up has loaded it
  Settings settings;
  ItemList items;
  RunLog log;
  InputMode inputMode;
};

}  // namespace fenlio::app
