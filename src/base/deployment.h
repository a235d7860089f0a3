#pragma once
// Deployment settings: where the outside services are. Kept in deploy.ini:
// beside the program in a build folder, in /etc/fenlio for an installed one;
// --deploy FILE or FENLIO_DEPLOY name another file.
#include <optional>
#include <string>
#include <vector>

namespace fenlio {

struct Deployment {
  // [services]
  std::string credential_base;   // base address of the credential service
  std::string gateway;           // scheme and host of the REST gateway
  std::string item_host;         // the marketplace's item-page host (may carry ":port")
  std::string mall_item_host;    // the mall's item-page host
  std::string help_page;         // the help page shown on the help tab
  std::string failed_help_page;  // why items fail to copy
  // Optional: a certificate file (PEM) trusted for https besides the
  // system's authorities, as test deployments of the https simulator need.
  // Absolute; a relative name in the file counts from the file's folder.
  std::string ca_file;
  // [credentials]
  int key_rotation = 0;
  int secret_rotation = 0;
  // [allowance]: what the gateway allows each credential (0: unknown) and
  // how long a run waits for a held one before it ends with what it has.
  struct Allowance {
    int perMinute = 0;
    int perDay = 0;
    int maxWaitMinutes = 15;
  };
  Allowance allowance;

  std::string file;  // where these came from
};

// Reads the file. Every key but ca_file must be present: a missing file or
// key, or a ca_file that cannot be read or holds no certificate, gives
// nothing and a one-line error naming the file and key.
std::optional<Deployment> loadDeployment(const std::string& path, std::string& error);

// The file to use: the explicit one when given, else $FENLIO_DEPLOY, else the
// first of deploymentSearchPath() that exists. When none exists, the last of
// them, so the error names the system's file.
std::string deploymentPath(const std::string& explicitPath = {});

// Where deploy.ini is looked for, in order: beside the program (a build or
// portable folder), the user's configuration folder (~/.config/fenlio), the
// system's (/etc/fenlio).
std::vector<std::string> deploymentSearchPath();

}  // namespace fenlio
