#pragma once
// One item's texts in the order of a package row (UTF-8 inside the program).
#include <string>

namespace fenlio::engine {

struct ItemRecord {
  std::string title;
  std::string cid;
  std::string seller_cids;
  std::string location_state;
  std::string location_city;
  std::string price;
  std::string num;
  std::string valid_thru;
  std::string freight_payer;
  std::string post_fee;
  std::string ems_fee;
  std::string express_fee;
  std::string has_warranty;
  std::string list_time;
  std::string desc;
  std::string props;
  std::string modified;
  std::string approve_status;
  std::string picture;  // filled by the picture download
  std::string skus;
  std::string input_pids;
  std::string input_str;
  std::string outer_id;
  std::string property_alias;
  std::string num_iid;  // from the list row, not from the answer
  std::string food_security;
  std::string features;
  std::string item_size;
  std::string item_weight;
};

}  // namespace fenlio::engine
