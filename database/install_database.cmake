# Runs at install time. The catalog holds a teacher's work: an existing one is never replaced.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(db "${root}/Database/QBDATA.db")
if(EXISTS "${db}")
  message(STATUS "Keeping the existing catalog: ${db}")
  return()
endif()
file(MAKE_DIRECTORY "${root}/Database")
set(tmp "${db}.new")
file(REMOVE "${tmp}")
execute_process(
  COMMAND "${QBT_SQLITE3}" -bail "${tmp}" ".read '${QBT_SCHEMA}'" ".read '${QBT_ROWS}'"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${tmp}")
  message(FATAL_ERROR "Could not create the catalog (sqlite3 exit ${result})")
endif()
file(RENAME "${tmp}" "${db}")
message(STATUS "Created the catalog: ${db}")
