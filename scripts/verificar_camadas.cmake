# Fails when a lower layer includes a header of a layer above it:
#   mdfe/ includes nothing of security/, webservices/, engine/;
#   security/ includes nothing of webservices/, engine/;
#   webservices/ includes nothing of engine/;
#   the abstract report (report_base, linked by the engine) includes nothing of engine/.
# Usage: cmake -DRAIZ=<source folder> -P verificar_camadas.cmake
if(NOT RAIZ)
  message(FATAL_ERROR "RAIZ (the source folder) not given")
endif()

set(_proibidos_mdfe security webservices engine)
set(_proibidos_security webservices engine)
set(_proibidos_webservices engine)

set(_falhas "")
foreach(camada mdfe security webservices)
  file(GLOB_RECURSE _arquivos "${RAIZ}/${camada}/*.h" "${RAIZ}/${camada}/*.cpp"
       "${RAIZ}/${camada}/*.hpp" "${RAIZ}/${camada}/*.cc" "${RAIZ}/${camada}/*.inc")
  list(JOIN _proibidos_${camada} "|" _alternativas)
  foreach(arquivo ${_arquivos})
    file(STRINGS "${arquivo}" _linhas REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${_alternativas})/")
    foreach(linha ${_linhas})
      file(RELATIVE_PATH _rel "${RAIZ}" "${arquivo}")
      string(STRIP "${linha}" linha)
      list(APPEND _falhas "${_rel}: ${linha}")
    endforeach()
  endforeach()
endforeach()

foreach(arquivo report/damdfe_class.h report/damdfe_class.cpp)
  if(EXISTS "${RAIZ}/${arquivo}")
    file(STRINGS "${RAIZ}/${arquivo}" _linhas REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]engine/")
    foreach(linha ${_linhas})
      string(STRIP "${linha}" linha)
      list(APPEND _falhas "${arquivo}: ${linha}")
    endforeach()
  endif()
endforeach()

if(_falhas)
  list(JOIN _falhas "\n  " _texto)
  message(FATAL_ERROR "Inclusão contra as camadas:\n  ${_texto}")
endif()
message(STATUS "Camadas em ordem: mdfe <- security <- webservices <- engine")
