// AzureOpenAiConfig as a Python class: the four settings of an Azure
// OpenAI deployment, checked at construction by
// tamrix::deployment::AzureOpenAiConfig::build (ValueError with its text),
// and chat_url(). The key is kept only for the configuration: no property,
// method or repr shows it.
//
// Immutable; any thread. Needs the interpreter lock.
#pragma once

#include "tamrix/area_class.hpp"
#include "tamrix/llm/deployment/azure_openai_config.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(AzureOpenAiConfig, tamrix::deployment::AzureOpenAiConfig);

}  // namespace quorvel::python::tamrix_area
