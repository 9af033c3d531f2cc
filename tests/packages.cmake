# scripts/ensure-packages: what it installs, how, and what it says where it
# cannot, against fake package tools.
add_test(NAME packages.ensure_packages
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/packages/ensure_packages_test.sh
          ${CMAKE_SOURCE_DIR}/scripts/ensure-packages)
