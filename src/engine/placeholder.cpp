// Filled in as the folder grows.
namespace fenlio {}
