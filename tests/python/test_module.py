import vorns
import vorns._vorns as m


def test_version():
    assert m.__version__ == "0.1.0"
    assert vorns.__version__ == "0.1.0"
