// Processed events (procEventoMDFe) as the authority returns them in a protocol query, and the
// signed event request kept while its answer is unknown.
#pragma once

#include <string>
#include <vector>

#include "webservices/evento_mdfe.h"

namespace borvane {

// The Id the event request carries: "ID" + event type + key + sequence.
std::string IdDoEvento(const TInfEvento& ev);

// Every processed event of the text, whole (start tag to end tag). The query answer holds
// each one either directly (procEventoMDFe with eventoMDFe and retEventoMDFe) or wrapped in a
// procEventoMDFe of its own; the wrapped one is returned.
std::vector<std::string> ProcEventosDoTexto(const std::string& texto);

// The first element of that name, whole; empty when there is none.
std::string ElementoDoEvento(const std::string& texto, const std::string& nome);

// The element's start tag gets the MDF-e namespace when it declares no default namespace.
std::string ComNamespaceMDFe(const std::string& elemento);

}  // namespace borvane
