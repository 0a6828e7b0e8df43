# The one version number is the project's (project() in the top CMakeLists.txt). Every target
# that shows it links merivane_version, which hands it over as MERIVANE_VERSION, a string.
add_library(merivane_version INTERFACE)
target_compile_definitions(merivane_version INTERFACE MERIVANE_VERSION="${PROJECT_VERSION}")
