# The convolution sources, for qv_engine. QV_FFTCONV_SOURCES is the state with
# both FFT forms; each form's file compiles to nothing where it is not used
# (vDSP where QV_ENGINE_VDSP is defined, the portable FFT elsewhere;
# QV_CONV_VDSP=0/1 overrides). QV_CONVNODE_SOURCES is the convolver node.
set(QV_FFTCONV_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QVConv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QVConvVdsp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QVConvPortable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QVConvKernels.cpp)
set(QV_CONVNODE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/QVConvNode.cpp)
