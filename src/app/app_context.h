#pragma once
// What the desktop program's window and its workers share for the life of
// the process.
#include <memory>
#include <string>

#include "app/input_mode.h"
#include "base/deployment.h"
#include "base/runlog.h"
#include "base/settings.h"
#include "itemlist/itemlist.h"
#include "store/store.h"
#include "web/credentials.h"

namespace fenlio::app {

struct AppContext {
  Deployment deployment;
  web::CredentialList credentials;  // read-only once start-up has loaded it
  Settings settings;
  ItemList items;
  RunLog log;
  InputMode inputMode;
  // What was copied; empty when the record could not be opened.
  std::shared_ptr<store::Store> record;
};

}  // namespace fenlio::app
